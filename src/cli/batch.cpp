// A run from the command line with a data file.
#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "cli/version.h"
#include "estimation/estimation.h"
#include "outputs/csv_tables.h"
#include "outputs/html_report.h"
#include "outputs/json_output.h"
#include "outputs/output_file.h"
#include "outputs/sha256.h"
#include "platform/console.h"
#include "platform/context.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/results_file.h"
#include "platform/safe_files.h"
#include "problem/problem.h"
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

// An output of the run, as messages name it ("--json r.json", "--csv out
// (its parameters.csv)"), and the file it writes.
struct NamedOutput {
  std::string label;
  std::string path;
  bool csv_table = false;
};

std::vector<NamedOutput> named_outputs(const Options& o) {
  std::vector<NamedOutput> out{
      {"-o " + o.results, o.results},
      {"-o " + o.results + " (its error file " + error_file_name(o.results) + ")",
       error_file_name(o.results)}};
  if (!o.coefficients.empty()) out.push_back({"--coefficients " + o.coefficients, o.coefficients});
  if (!o.json.empty()) out.push_back({"--json " + o.json, o.json});
  if (!o.report.empty()) out.push_back({"--report " + o.report, o.report});
  if (!o.csv_dir.empty()) {
    for (const std::string& name : outputs::csv_file_names()) {
      out.push_back({"--csv " + o.csv_dir + " (its " + name + ")",
                     (std::filesystem::path(o.csv_dir) / name).string(), true});
    }
  }
  return out;
}

// The folders of `dir` (itself included) that do not exist yet, the deepest first.
std::vector<std::filesystem::path> missing_folders(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  std::error_code ec;
  while (!p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
    out.push_back(p);
    p = p.parent_path();
  }
  return out;
}

bool is_character_device(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::string output_name_clash(const Options& o) {
  const std::vector<NamedOutput> outputs = named_outputs(o);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const NamedOutput& a = outputs[i];
    if (outputs::names_one_file(a.path, o.datafile)) {
      return a.label + ": is the data file, which would be overwritten";
    }
    if (!o.csv_dir.empty() && !a.csv_table && outputs::names_one_file(a.path, o.csv_dir)) {
      return a.label + ": is the folder of --csv " + o.csv_dir;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const NamedOutput& b = outputs[j];
      // One device may take several outputs (/dev/null for every one).
      if (!outputs::names_one_file(a.path, b.path) || is_character_device(a.path)) continue;
      return a.label + ": names the same file as " + b.label +
             ", and one would replace the other: give each output its own name";
    }
  }
  return "";
}

namespace {

// Checks every output before the fit, so that a long run does not end with a
// path that was never writable or a name that another run is writing.
// Returns the exit status to stop with, or -1.
int check_outputs(const Options& o) {
  const std::string clash = output_name_clash(o);
  if (!clash.empty()) {
    say("ratefit: " + clash + "\n");
    return kExitUsage;
  }
  const std::vector<NamedOutput> outputs = named_outputs(o);
  const NamedOutput files[] = {
      {"--coefficients", o.coefficients}, {"--report", o.report}, {"--json", o.json}};
  for (const NamedOutput& f : files) {
    if (f.path.empty()) continue;
    const std::string problem = outputs::output_path_problem(f.path);
    if (!problem.empty()) {
      output_error(f.label.c_str(), f.path, "cannot be written: " + problem);
      return kExitRunTime;
    }
  }
  if (!o.csv_dir.empty()) {
    // The folder is made with the outputs, so that a failed fit leaves none;
    // where it is missing, the folder it goes into is tried now.
    const std::vector<std::filesystem::path> missing = missing_folders(o.csv_dir);
    const std::filesystem::path existing =
        missing.empty() ? std::filesystem::path(o.csv_dir) : missing.back().parent_path();
    const std::filesystem::path base = existing.empty() ? "." : existing;
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) {
      output_error("--csv", o.csv_dir,
                   "cannot create the directory: " + base.string() + " is not a directory");
      return kExitRunTime;
    }
    const std::string problem = outputs::output_path_problem((base / "manifest.csv").string());
    if (!problem.empty()) {
      output_error("--csv", o.csv_dir, "cannot be written: " + problem);
      return kExitRunTime;
    }
    for (const NamedOutput& f : outputs) {
      if (!f.csv_table || !missing.empty()) continue;
      const std::string table_problem = outputs::output_path_problem(f.path);
      if (!table_problem.empty()) {
        output_error("--csv", f.path, "cannot be written: " + table_problem);
        return kExitRunTime;
      }
    }
  }
  std::vector<std::string> paths;
  for (const NamedOutput& f : outputs) paths.push_back(f.path);
  const std::string busy = outputs::lock_output_names(paths);
  if (!busy.empty()) {
    for (const NamedOutput& f : outputs) {
      if (f.path != busy) continue;
      say("ratefit: " + f.label +
          ": another ratefit run is writing this output now; it was left as it is: wait for "
          "that run to end or name another file\n");
    }
    return kExitRunTime;
  }
  return -1;
}

// The CSV tables, the manifest, the JSON document and the HTML report as one
// set; false after the error line when the set could not be written.
bool write_outputs(const Options& o, const reports::FitRecord& record) {
  const std::string run_id = outputs::new_run_id();
  outputs::OutputSet set;
  if (!o.csv_dir.empty()) {
    std::vector<outputs::CsvFile> tables = outputs::csv_tables(record);
    const std::string manifest = outputs::manifest_csv(run_id, record.datafile_sha256, tables);
    for (outputs::CsvFile& f : tables) {
      set.add("--csv", (std::filesystem::path(o.csv_dir) / f.name).string(), std::move(f.text));
    }
    // Last among the tables: a folder whose manifest does not name a table's
    // digest holds a table of another run.
    set.add("--csv", (std::filesystem::path(o.csv_dir) / outputs::kManifestName).string(),
            manifest);
  }
  if (!o.json.empty()) set.add("--json", o.json, outputs::fit_json(record, run_id));
  if (!o.report.empty()) set.add("--report", o.report, outputs::html_report(record));
  std::vector<std::filesystem::path> made;
  if (!o.csv_dir.empty()) {
    made = missing_folders(o.csv_dir);
    std::error_code ec;
    std::filesystem::create_directories(o.csv_dir, ec);
    if (ec) {
      output_error("--csv", o.csv_dir, "cannot create the directory: " + ec.message());
      return false;
    }
  }
  std::string error;
  if (set.commit(error)) return true;
  for (const std::filesystem::path& folder : made) ::rmdir(folder.c_str());
  say("ratefit: " + error + "; no output of the set was changed\n");
  return false;
}

// An error file left by an earlier failed run of the same results file would
// sit beside fresh results; it goes when the new run starts, but only when
// its first line shows that ratefit wrote it. Returns the exit status to stop
// with, or -1.
int remove_earlier_error_file(const Options& o) {
  const std::string name = error_file_name(o.results);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return -1;
  if (!platform::is_own_file(name, kErrorFileFirstLine)) {
    say("ratefit: -o " + o.results + ": its error file " + name +
        " exists and was not written by ratefit (its first line is not \"" +
        without_line_end(kErrorFileFirstLine) +
        "\"); it was left as it is: move it away or name another results file\n");
    return kExitRunTime;
  }
  ::unlink(name.c_str());
  return -1;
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

void fill_record_header(reports::FitRecord& record,
                        const Options& options,
                        const problem::Problem& p) {
  record.version = program_version();
  record.commit = git_commit();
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
  record.measurements.clear();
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

run::StartupSteps startup_steps(const Options& o, std::string& data_sha256) {
  run::StartupSteps steps;
  steps.after_tables = [&o] {
    if (!o.coefficients.empty()) run::write_coefficient_file(o.coefficients);
  };
  steps.data_file_name = [&o] { return o.datafile; };
  steps.results_file_name = [&o] { return o.results; };
  steps.read_devices_whole = true;
  steps.data_file_status = kExitDataFile;
  steps.data_read = [&o, &data_sha256](const std::optional<std::string>& whole) {
    // Hashed as soon as it has been read, so that a file changed during the
    // fit cannot be taken for the one fitted.
    data_sha256 =
        whole ? outputs::sha256_hex(*whole) : outputs::sha256_of_file(o.datafile).value_or("");
  };
  return steps;
}

namespace {

// The run once its outputs have been checked: reads the data file, fits and
// writes the outputs; returns the exit status, or throws platform::Error.
int fit_and_write(const Options& o) {
  std::string data_sha256;
  run::StartedRun started = run::start_up(startup_steps(o, data_sha256));
  problem::Problem& problem = started.problem;

  reports::FitRecord record;
  fill_record_header(record, o, problem);
  record.datafile_sha256 = data_sha256;

  {
    ProgressSettings ps;
    ps.terminal = platform::is_terminal(stderr);
    ps.quiet = o.quiet;
    ps.steps = o.steps;
    Progress progress(ps, stderr);
    progress.observe_steps();
    estimation::RunSettings settings;
    settings.method = o.method;
    settings.record = &record;
    settings.observer = &progress;
    settings.normal_progress = &progress;
    settings.fit = o.fit;
    estimation::run_estimation(problem, o.results, settings);
  }
  record.status = fit_status(record);

  if (!write_outputs(o, record)) return kExitRunTime;
  if (record.status != "converged") {
    warn_unconverged(record);
    return kExitNotConverged;
  }
  return kExitSuccess;
}

}  // namespace

int run_batch(const Options& o) {
  platform::set_batch_mode(true);
  platform::set_error_file(error_file_name(o.results));
  platform::protect_from_error_file(o.datafile);
  platform::protect_from_error_file(o.results);
  platform::set_error_file_first_line(kErrorFileFirstLine);
  try {
    const int stop = check_outputs(o);
    if (stop >= 0) return stop;
    const int foreign = remove_earlier_error_file(o);
    if (foreign >= 0) return foreign;
    return fit_and_write(o);
  } catch (const platform::Error& error) {
    return platform::report_fatal_error(error);
  }
}

int main(int argc, char** argv) {
  if (argc <= 1) {
    try {
      run::run_program();
      return 0;
    } catch (const platform::Error& error) {
      return platform::report_fatal_error(error);
    }
  }
  const ParseOutcome parsed = parse_command_line(argc, argv);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.run) return parsed.exit_status;
  return run_batch(parsed.options);
}

}  // namespace cli
