// The command line, parsed with CLI11.
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>
#include <string_view>

#include "cli/version.h"

namespace cli {

namespace {

// Largest count of starts, start index or threads taken.
constexpr int kMaxCount = 1000000;

constexpr const char* kDescription =
    "Estimates the rate constants of a network of first-order reactions from batch-reactor "
    "data. Without arguments it asks its questions on the console, as always; with a data file "
    "it runs without any question.";

constexpr const char* kFooter =
    "Exit status: 0 success, 1 run-time error or an output that could not be written, 2 bad "
    "command line, 3 data file unreadable or invalid, 4 a search did not converge within its "
    "iteration limit (results still written).\n";

// The value of an option that names a file: not empty, and not an option (a
// forgotten value: `--json -q` would otherwise write a file named "-q").
const CLI::Validator kFileName(
    [](const std::string& value) -> std::string {
      if (value.empty()) return "an empty name (a variable that was not set?)";
      if (value.size() > 1 && value.front() == '-') {
        return "expects a file name, found " + value +
               " (an option where the value should be; write ./" + value +
               " for a file of that name)";
      }
      return "";
    },
    "FILE");

// A usage error found after CLI11 has parsed the command line.
ParseOutcome usage_error(const std::string& message) {
  ParseOutcome outcome;
  outcome.err = "ratefit: " + message + "\nRun with --help for more information.\n";
  outcome.exit_status = kExitUsage;
  return outcome;
}

}  // namespace

const char* method_name(Method method) {
  switch (method) {
    case Method::explicit_rk:
      return "explicit";
    case Method::stiff:
      return "stiff";
    case Method::bdf:
      return "bdf";
    case Method::exact:
      return "exact";
  }
  return "explicit";
}

std::string default_results_name(const std::string& datafile) { return datafile + ".results.txt"; }

std::string error_file_name(const std::string& results) { return results + ".err"; }

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  ParseOutcome outcome;
  Options& o = outcome.options;
  CLI::App app(kDescription, "ratefit");
  app.footer(kFooter);
  app.set_version_flag("--version", version_line());
  std::string method = method_name(kDefaultMethod);
  app.add_option("DATA_FILE", o.datafile, "The data file to fit");
  app.add_option("-o,--results", o.results,
                 "Results file (default: the data file's name with .results.txt appended)")
      ->check(kFileName);
  app.add_option("-m,--method", method, "Integrator: explicit, stiff, bdf or exact")
      ->check(CLI::IsMember({"explicit", "stiff", "bdf", "exact"}))
      ->capture_default_str();
  app.add_option("--coefficients", o.coefficients, "Write the SGRK23 coefficient file")
      ->check(kFileName);
  app.add_option("--report", o.report, "Write an HTML report with plots of the fit")
      ->check(kFileName);
  app.add_option("--csv", o.csv_dir,
                 "Write parameters, correlation, residuals, curves and iterations as CSV files "
                 "into this directory (made if missing)")
      ->check(kFileName);
  app.add_option("--json", o.json, "Write the results as one JSON document")->check(kFileName);
  app.add_flag("--steps", o.steps, "Print the per-step progress lines on standard output");
  app.add_flag("-q,--quiet", o.quiet, "No progress or summaries on standard error");
  app.add_flag("--robust", o.fit.robust,
               "Take damped (Levenberg-Marquardt) steps in ln k where the plain search step "
               "would fail");
  app.add_option("--starts", o.fit.starts,
                 "Fit N starts drawn log-uniformly around the initial estimates (start 1: the "
                 "data file's) and report the best")
      ->check(CLI::Range(1, kMaxCount));
  app.add_option("--seed", o.fit.seed, "Seed of the drawn starts")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            return value.empty() ? "an empty value: give a whole number" : "";
          },
          ""))
      ->capture_default_str();
  app.add_option("--spread", o.fit.spread,
                 "Draw the starts within this factor (above 1) of the initial estimates")
      ->capture_default_str();
  app.add_option("--start-index", o.fit.start_index,
                 "Fit only start I of --starts N (to spread the starts over machines)")
      ->check(CLI::Range(1, kMaxCount));
  app.add_option("--threads", o.fit.threads,
                 "Threads of the fit, its starts and profiles (0: every core)")
      ->check(CLI::Range(0, kMaxCount))
      ->capture_default_str();
  app.add_flag("--profile", o.fit.profile,
               "Add profile-likelihood 95 % limits and the spectrum of the normal matrix");

  // CLI11 ignores a value given to --help (`--help=x` printed the help and ran).
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.starts_with("--help=")) return usage_error("--help takes no value");
  }

  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.exit_status = code == 0 ? kExitSuccess : kExitUsage;
    return outcome;
  }
  o.method = method == "explicit" ? Method::explicit_rk
             : method == "stiff"  ? Method::stiff
             : method == "exact"  ? Method::exact
                                  : Method::bdf;
  if (o.datafile.empty()) return usage_error("a data file is needed with these options");
  if (!(o.fit.spread > 1.0) || !std::isfinite(o.fit.spread)) {
    return usage_error("--spread: must be a finite factor above 1");
  }
  if (o.fit.start_index > 0 && o.fit.start_index > o.fit.starts) {
    return usage_error("--start-index: needs --starts N with N at least the index");
  }
  if (o.results.empty()) o.results = default_results_name(o.datafile);
  outcome.run = true;
  return outcome;
}

}  // namespace cli
