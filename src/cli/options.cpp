// The command line, parsed with CLI11.
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "cli/version.h"

namespace cli {

namespace {

constexpr const char* kDescription =
    "Estimates the rate constants of a network of first-order reactions from batch-reactor "
    "data. Without arguments it asks its questions on the console, as always; with a data file "
    "it runs without any question.";

constexpr const char* kFooter =
    "Exit status: 0 success, 1 run-time error or an output that could not be written, 2 bad "
    "command line, 3 data file unreadable or invalid, 4 a search did not converge within its "
    "iteration limit (results still written).\n";

}  // namespace

const char* method_name(Method method) {
  switch (method) {
    case Method::explicit_rk:
      return "explicit";
    case Method::stiff:
      return "stiff";
    case Method::bdf:
      return "bdf";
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
                 "Results file (default: the data file's name with .results.txt appended)");
  app.add_option("-m,--method", method, "Integrator: explicit, stiff or bdf")
      ->check(CLI::IsMember({"explicit", "stiff", "bdf"}))
      ->capture_default_str();
  app.add_option("--coefficients", o.coefficients, "Write the SGRK23 coefficient file");
  app.add_option("--report", o.report, "Write an HTML report with plots of the fit");
  app.add_option("--csv", o.csv_dir,
                 "Write parameters, correlation, residuals, curves and iterations as CSV files "
                 "into this directory (made if missing)");
  app.add_option("--json", o.json, "Write the results as one JSON document");
  app.add_flag("--steps", o.steps, "Print the per-step progress lines on standard output");
  app.add_flag("-q,--quiet", o.quiet, "No progress or summaries on standard error");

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
                                  : Method::bdf;
  if (o.datafile.empty()) {
    outcome.err =
        "ratefit: a data file is needed with these options\nRun with --help for more "
        "information.\n";
    outcome.exit_status = kExitUsage;
    return outcome;
  }
  if (o.results.empty()) o.results = default_results_name(o.datafile);
  outcome.run = true;
  return outcome;
}

}  // namespace cli
