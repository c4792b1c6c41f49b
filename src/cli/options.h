// The command line: `ratefit [OPTIONS] [DATA_FILE]`, parsed with CLI11.
#pragma once

#include <string>
#include <vector>

#include "estimation/fit_options.h"
#include "problem/method.h"

namespace cli {

// Exit statuses of a run from the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRunTime = 1;       // a run-time error, or an output file that failed
inline constexpr int kExitUsage = 2;         // a bad command line
inline constexpr int kExitDataFile = 3;      // the data file is unreadable or invalid
inline constexpr int kExitNotConverged = 4;  // a search stopped at its iteration limit

// The integrators: the one method type of the run (problem/method.h).
using Method = problem::Method;

// The method a batch run uses when --method is not given (chosen by
// measurement on the benchmark problems; see docs/performance.md).
inline constexpr Method kDefaultMethod = Method::exact;

const char* method_name(Method method);

struct Options {
  std::string datafile{};
  std::string results{};  // default: datafile + ".results.txt"
  Method method = kDefaultMethod;
  std::string coefficients{};
  std::string report{};
  std::string csv_dir{};
  std::string json{};
  bool steps = false;
  bool quiet = false;
  // --robust, --starts, --seed, --spread, --start-index, --profile, --threads.
  estimation::FitOptions fit{};
};

// The outcome of parsing: either run with `options`, or stop at once with
// `exit_status`, after writing `out` to standard output (help, version) and
// `err` to standard error (a usage error: CLI11's message and a hint).
struct ParseOutcome {
  bool run = false;
  Options options;
  int exit_status = kExitSuccess;
  std::string out;
  std::string err;
};

// Parses argv[1 ..]; argv[0] is the program name. Pure: nothing is written.
ParseOutcome parse_command_line(int argc, const char* const* argv);

// The name of the results file of a data file when -o is not given.
std::string default_results_name(const std::string& datafile);

// The error file of a batch run: "<results>.err", beside its results file.
std::string error_file_name(const std::string& results);

// The first line of a batch run's error file, by which a later run knows
// that it may remove it.
inline constexpr const char* kErrorFileFirstLine = "ratefit error file\n";

}  // namespace cli
