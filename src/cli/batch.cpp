// A run from the command line with a data file.
#include "cli/batch.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/csv_tables.h"
#include "cli/json_output.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/sha256.h"
#include "cli/version.h"
#include "estimation/estimation.h"
#include "input/data_file.h"
#include "input/problem.h"
#include "input/value_reader.h"
#include "model/model.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/console.h"
#include "platform/context.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "reports/html_report.h"
#include "run/banner.h"
#include "run/coefficient_file.h"
#include "run/startup.h"

namespace cli {

namespace {

// Standard output is flushed first so that, when both streams lead to one terminal, text written
// earlier appears before this line. The line is written as given, so the caller supplies the line
// end.
void say(const std::string& line) {
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// One line naming the option and the reason, for an output that cannot be written.
void output_error(const char* option, const std::string& path, const std::string& reason) {
  say(std::string("ratefit: ") + option + " " + path + ": " + reason + "\n");
}

// Takes off every trailing CR and LF, so a title read as "Run 1\r\n" becomes "Run 1"; a text of
// nothing but line ends becomes empty.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// True when both names lead to one file, also before the second one exists.
bool same_target(const std::string& a, const std::string& b) {
  // The canonical names compared after this also cover a file that does not exist yet:
  // weakly_canonical resolves the part of the path that exists and normalizes the rest by its
  // text. An error left in either code makes the answer false.
  if (platform::same_file(a, b)) return true;
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec_a), ec_a);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec_b), ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// The path is a reference into the caller's Options, so an entry must not outlive them.
struct NamedOutput {
  const char* option;
  const std::string& path;
};

// Checks every output before the fit, so that a long run does not end with a
// path that was never writable. Returns the exit status to stop with, or -1.
int check_outputs(const Options& o) {
  const NamedOutput files[] = {
      {"--coefficients", o.coefficients}, {"--report", o.report}, {"--json", o.json}};
  for (const NamedOutput& f : files) {
    if (f.path.empty()) continue;
    // Runs before any output is opened, because writing to either name would destroy the input or
    // the results. It counts as a usage error, while a path that cannot be written gives the
    // run-time status.
    if (same_target(f.path, o.datafile) || same_target(f.path, o.results)) {
      output_error(f.option, f.path,
                   "is the data file or the results file, which would be overwritten");
      return kExitUsage;
    }
    const std::string problem = output_path_problem(f.path);
    if (!problem.empty()) {
      output_error(f.option, f.path, "cannot be written: " + problem);
      return kExitRunTime;
    }
  }
  if (!o.csv_dir.empty()) {
    std::error_code ec;
    // A directory that already exists is no error here, so a second run may write into the same
    // one. Missing parent directories are made as well.
    std::filesystem::create_directories(o.csv_dir, ec);
    if (ec || !std::filesystem::is_directory(o.csv_dir)) {
      output_error("--csv", o.csv_dir,
                   "cannot create the directory: " + (ec ? ec.message() : "not a directory"));
      return kExitRunTime;
    }
    // One table name stands for all of them: the directory is probed with the first file that
    // csv_tables lists.
    const std::string problem = output_path_problem(o.csv_dir + "/parameters.csv");
    if (!problem.empty()) {
      output_error("--csv", o.csv_dir, "cannot be written: " + problem);
      return kExitRunTime;
    }
  }
  // Must stay negative, since run_batch stops on every value from 0 up.
  return -1;
}

// Writes the outputs the record feeds; returns false after the error line of the first failure.
bool write_outputs(const Options& o, const reports::FitRecord& record) {
  // Filled by the write that fails and then passed to output_error. The order is CSV, JSON,
  // report; outputs finished before a failure are not removed here.
  std::string error;
  if (!o.csv_dir.empty()) {
    for (const CsvFile& f : csv_tables(record)) {
      const std::string path = (std::filesystem::path(o.csv_dir) / f.name).string();
      if (!write_complete_file(path, f.text, error)) {
        output_error("--csv", path, error);
        return false;
      }
    }
  }
  if (!o.json.empty() && !write_complete_file(o.json, fit_json(record), error)) {
    output_error("--json", o.json, error);
    return false;
  }
  if (!o.report.empty() && !write_complete_file(o.report, reports::html_report(record), error)) {
    output_error("--report", o.report, error);
    return false;
  }
  return true;
}

// Assigns tables that live in namespace variables, so it has to run before anything that reads
// them; run_batch calls it ahead of the data file and the fit.
void build_tables() {
  input::init_character_classes();
  odeverc::verner = odeverc::build_verner();
  odeverc::sgrk23 = odeverc::build_sgrk23();
}

// An error file left by an earlier failed run of the same results file would
// sit beside fresh results; it goes when the new run starts.
void remove_stale_error_file(const Options& o) {
  const std::string name = error_file_name(o.results);
  // If the data file itself bears the name of the error file, removing it would delete the input
  // of this run.
  if (platform::same_file(name, o.datafile)) return;
  std::error_code ec;
  // Only a regular file is removed, never a directory of that name. A failure ends up in ec and is
  // ignored, as a leftover file is no reason to stop the fit.
  if (std::filesystem::is_regular_file(name, ec)) std::filesystem::remove(name, ec);
}

void warn_unconverged(const reports::FitRecord& record) {
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::SearchRecord& s : p.searches) {
      if (s.converged) continue;
      // The limit is chosen by comparing the name of the search: every name other than
      // kNewtonRaphsonName gets the quasilinearization limit, so a further kind of search would
      // need its own case here.
      const int limit = s.name == estimation::kNewtonRaphsonName ? estimation::kMaxNrIterations
                                                                 : estimation::kMaxQlIterations;
      say("ratefit: warning: the " + s.name + " search of pass " + std::to_string(p.pass) +
          " did not converge within " + std::to_string(limit) +
          " iterations; the results were written with its last estimates\n");
    }
  }
}

}  // namespace

// Copies from the global input::problem, so it must be called after the problem data have been
// read; run_batch does so after validation and before the fit adds its passes.
void fill_record_header(reports::FitRecord& record, const Options& options) {
  const input::ProblemRecord& p = input::problem;
  record.version = program_version();
  record.datafile = options.datafile;
  record.title = without_line_end(p.datatitle);
  record.date = without_line_end(p.datadate);
  record.method = method_name(options.method);
  record.abs_tol = p.abs_tol;
  record.rel_tol = p.rel_tol;
  record.h_init = p.h_init;
  record.conv_nr = p.conv_nr;
  record.conv_ql = p.conv_ql;
  record.num_eqns = p.num_eqns;
  record.num_meas = p.num_meas;
  record.num_parms = p.num_parms;
  record.num_exps = p.num_exps;
  record.meas_vars.assign(p.meas_vars.begin(), p.meas_vars.end());
  // Makes a repeated call replace the measurements instead of appending them a second time.
  record.measurements.clear();
  // All three indices start at 1. The rows run by experiment, then point, then measured component:
  // 2 experiments of 3 points with 2 measured components give 12 rows. meas_vars(l) turns the
  // column l of yexp into the component number.
  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) {
        record.measurements.push_back(
            reports::Measurement{e, j, p.time(e)(j), p.meas_vars(l), p.yexp(e)(j, l)});
      }
    }
  }
}

// One search that did not converge decides the result for the whole fit. A record without searches
// counts as converged.
std::string fit_status(const reports::FitRecord& record) {
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::SearchRecord& s : p.searches) {
      if (!s.converged) return "not converged";
    }
  }
  return "converged";
}

int run_batch(const Options& o) {
  platform::set_batch_mode(true);
  platform::set_error_file(error_file_name(o.results));
  platform::protect_from_error_file(o.datafile);
  platform::protect_from_error_file(o.results);
  // Comes before the stale error file is removed and before the results file is created, so a
  // refused output leaves both as they were.
  const int stop = check_outputs(o);
  if (stop >= 0) return stop;
  remove_stale_error_file(o);

  platform::route_out_of_memory_to_fatal_error();
  platform::keep_running_when_output_closes();
  build_tables();
  if (!o.coefficients.empty()) run::write_coefficient_file(o.coefficients);
  model::look_up_handles();

  input::problem.datafile = o.datafile;
  run::refuse_coefficient_file(o.datafile, "data file");
  // The fatal exit status follows the step being done: a fatal error while data are read or
  // validated ends with kExitDataFile, one during the results file, the banner or the fit with
  // kExitRunTime. A step moved across these calls changes the status it reports.
  platform::set_fatal_exit_status(kExitDataFile);
  // The header is read before create_results_file, so a data file that fails here does not cost
  // the user an earlier results file.
  input::read_data_header();
  platform::set_fatal_exit_status(kExitRunTime);
  run::refuse_coefficient_file(o.results, "results file");
  run::create_results_file(o.results);
  run::write_banner(run::Destination::file, o.results);
  platform::set_fatal_exit_status(kExitDataFile);
  input::read_problem_data(o.results);
  input::validate_problem();
  platform::set_fatal_exit_status(kExitRunTime);

  reports::FitRecord record;
  fill_record_header(record, o);
  // A hash that cannot be formed leaves the field empty and does not stop the run.
  record.datafile_sha256 = sha256_of_file(o.datafile).value_or("");

  {
    ProgressSettings ps;
    ps.terminal = platform::is_terminal(stderr);
    ps.quiet = o.quiet;
    ps.steps = o.steps;
    // Lives in its own block so that it is destroyed before the outputs are written and the
    // warnings go to standard error.
    Progress progress(ps, stderr);
    progress.observe_steps();
    estimation::RunSettings settings;
    settings.stiff_method = static_cast<int>(o.method);
    // The settings hold plain pointers to record and progress; both are declared earlier and
    // outlive the call that uses them. The fit adds its results to the record whose header is
    // already filled.
    settings.record = &record;
    settings.observer = &progress;
    settings.fit = o.fit;
    estimation::run_estimation(o.results, settings);
  }
  record.status = fit_status(record);

  // The outputs are written even when a search did not converge. A failed write takes precedence:
  // it returns kExitRunTime and the convergence warnings are not printed.
  if (!write_outputs(o, record)) return kExitRunTime;
  if (record.status != "converged") {
    warn_unconverged(record);
    return kExitNotConverged;
  }
  return kExitSuccess;
}

int main(int argc, char** argv) {
  if (argc <= 1) run::run_program();
  const ParseOutcome parsed = parse_command_line(argc, argv);
  // The parser hands back its text instead of printing it, and both texts are written whether or
  // not a run follows.
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.run) return parsed.exit_status;
  return run_batch(parsed.options);
}

}  // namespace cli
