// Whole batch runs of the built program: the results file is the dialogue's,
// the exit status tells what went wrong, errors go to standard error and a
// per-run error file, and the CSV and JSON outputs hold the numbers of the
// results file.
#include "cli/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/version.h"
#include "outputs/sha256.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/results_file.h"
#include "problem/problem.h"
#include "reports/banner.h"
#include "run/startup.h"
#include "support/test_support.h"
#include "support/xml_check.h"

namespace {

using testing_support::file_exists;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

// The results file prints 6 significant digits.
constexpr double kPrintedRelTol = 1e-5;

void copy_example(const std::string& example, const std::string& to) {
  write_file(to, read_file(source_path("examples/" + example + "/data.txt")));
}

// The numbers of a line, read as blank- and comma-separated values.
std::vector<double> numbers_of(const std::string& line) {
  std::string spaced = line;
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(spaced);
  std::vector<double> out;
  for (double v = 0.0; in >> v;) out.push_back(v);
  return out;
}

// Rows of a CSV file without quoted fields (the tables of numbers), header dropped.
std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (std::string line : lines_of(read_file(path))) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

double num(const std::string& field) { return std::strtod(field.c_str(), nullptr); }

void expect_printed_equal(double full, double printed, const std::string& what) {
  const double scale = std::max(std::fabs(printed), 1e-300);
  EXPECT_LE(std::fabs(full - printed) / scale, kPrintedRelTol)
      << what << ": " << full << " vs " << printed;
}

TEST(BatchRun, ResultsFileIsTheDialoguesAndNothingGoesToStandardOutput) {
  struct Case {
    const char* example;
    int stiff_method;
    const char* method;
  };
  const Case cases[] = {
      {"first_order", 0, "explicit"}, {"first_order", 1, "stiff"}, {"consecutive", 0, "explicit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.example) + " " + c.method);
    const ScopedTempDir dir;
    copy_example(c.example, "data.txt");
    const auto dialogue = testing_support::run_program("0\n\ndata.txt\ndialogue.txt\n" +
                                                       std::to_string(c.stiff_method) + "\n");
    ASSERT_EQ(dialogue.exit_status, 0);
    const auto batch = run_command(std::string("data.txt -o batch.txt -m ") + c.method);
    ASSERT_EQ(batch.exit_status, 0) << batch.err;
    EXPECT_EQ(read_file("batch.txt"), read_file("dialogue.txt"));
    EXPECT_EQ(batch.out, "");
    // Standard error is not a terminal here: one summary line per search.
    const auto err = lines_of(batch.err);
    ASSERT_EQ(err.size(), 4u) << batch.err;
    EXPECT_EQ(err[0].rfind("pass 1, Newton-Raphson search: converged after ", 0), 0u) << err[0];
    EXPECT_EQ(err[3].rfind("pass 2, quasilinearization search: converged after ", 0), 0u) << err[3];
    // --steps shows the dialogue's per-step lines, and only them.
    const auto steps = run_command(std::string("data.txt -o steps.txt -q --steps -m ") + c.method);
    ASSERT_EQ(steps.exit_status, 0);
    std::string dialogue_steps;
    for (const std::string& line : lines_of(dialogue.console)) {
      if (line.rfind("h=", 0) == 0) dialogue_steps += line + "\n";
    }
    EXPECT_FALSE(dialogue_steps.empty());
    EXPECT_EQ(steps.out, dialogue_steps);
    EXPECT_EQ(steps.err, "");
  }
}

TEST(BatchRun, BdfResultsFileIsTheDialoguesWithTheMethodFromTheEnvironment) {
  const ScopedTempDir dir;
  copy_example("consecutive", "data.txt");
  setenv("RATEFIT_METHOD", "bdf", 1);
  const auto dialogue = testing_support::run_program("0\n\ndata.txt\ndialogue.txt\n");
  unsetenv("RATEFIT_METHOD");
  ASSERT_EQ(dialogue.exit_status, 0) << dialogue.console;
  const auto batch = run_command("data.txt -q -o batch.txt -m bdf");
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  EXPECT_EQ(read_file("batch.txt"), read_file("dialogue.txt"));
  EXPECT_EQ(batch.out, "");
  EXPECT_EQ(batch.err, "");
  const auto steps = run_command("data.txt -q -o steps.txt -m bdf --steps");
  std::string dialogue_steps;
  for (const std::string& line : lines_of(dialogue.console)) {
    if (line.rfind("h=", 0) == 0) dialogue_steps += line + "\n";
  }
  EXPECT_FALSE(dialogue_steps.empty());
  EXPECT_EQ(steps.out, dialogue_steps);
}

TEST(BatchRun, CoefficientFileIsTheDialogues) {
  const ScopedTempDir dir;
  copy_example("first_order", "data.txt");
  const auto dialogue = testing_support::run_program("1\ndialogue.coef\n\ndata.txt\nres.txt\n1\n");
  ASSERT_EQ(dialogue.exit_status, 0);
  const auto batch = run_command("data.txt -q --coefficients batch.coef");
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  EXPECT_FALSE(read_file("batch.coef").empty());
  EXPECT_EQ(read_file("batch.coef"), read_file("dialogue.coef"));
}

TEST(BatchRun, DefaultOutputNamesFollowTheDataFile) {
  const ScopedTempDir dir;
  std::filesystem::create_directory("runs");
  copy_example("first_order", "runs/a.txt");
  const auto run = run_command("runs/a.txt -q");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(file_exists("runs/a.txt.results.txt"));
  EXPECT_FALSE(file_exists("runs/a.txt.results.txt.err"));
  EXPECT_FALSE(file_exists("ratefit.err"));
  EXPECT_EQ(run.err, "");
}

// A data file whose searches can never meet their criterion.
std::string never_converging_data() {
  std::string data = read_file(source_path("examples/first_order/data.txt"));
  const std::string criteria = "1e-5 1e-5\n";
  data.replace(data.find(criteria), criteria.size(), "-1 -1\n");
  return data;
}

TEST(BatchRun, ExitStatusMessageAndErrorFileOfEachFailure) {
  struct Case {
    const char* name;
    std::string data;  // written as data.txt unless empty
    std::string arguments;
    int status;
    const char* err_has;
    bool error_file;  // data.txt.results.txt.err (or r.txt.err) written
  };
  const std::string good = read_file(source_path("examples/first_order/data.txt"));
  std::string malformed = good;
  malformed.replace(malformed.find("1 2 0.5"), 7, "1 2 zero");
  std::string invalid = good;
  invalid.replace(invalid.find("1e-8 1e-6 0.01"), 14, "0 0 0.01");
  const Case cases[] = {
      {"unknown option", good, "data.txt --bogus", 2, "--bogus", false},
      {"missing value", good, "data.txt --csv", 2, "--csv", false},
      {"data file missing", "", "data.txt", 3, "cannot open data file \"data.txt\"", true},
      {"data file malformed", malformed, "data.txt", 3,
       "line 12: parameter[1]: expected a number, found \"zero\"", true},
      {"data file invalid", invalid, "data.txt", 3, "cannot be estimated", true},
      {"results file cannot be created", good, "data.txt -o no/such/dir/r.txt", 1,
       "cannot create the results file", false},
      {"CSV directory cannot be created", good, "data.txt --csv data.txt/out", 1,
       "ratefit: --csv data.txt/out: cannot create the directory", false},
      {"JSON in a missing directory", good, "data.txt --json no/r.json", 1,
       "ratefit: --json no/r.json: cannot be written: directory no does not exist", false},
      {"JSON onto the data file", good, "data.txt --json data.txt", 2,
       "ratefit: --json data.txt: is the data file", false},
      {"JSON onto the results file, not there yet", good, "data.txt --json ./data.txt.results.txt",
       2, "ratefit: --json ./data.txt.results.txt: names the same file as -o data.txt.results.txt",
       false},
      {"search not converged", never_converging_data(), "data.txt --json r.json", 4,
       "warning: the Newton-Raphson search of pass 1 did not converge within 100 iterations",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTempDir dir;
    if (!c.data.empty()) write_file("data.txt", c.data);
    const auto run = run_command("-q " + c.arguments);
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Press Enter"), std::string::npos);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(file_exists("ratefit.err"));
    EXPECT_EQ(file_exists("data.txt.results.txt.err"), c.error_file);
    if (c.error_file) {
      EXPECT_NE(run.err.find("Fatal run-time error:"), std::string::npos);
      // The first line tells a later run that ratefit wrote the file; the message follows.
      const std::string text = read_file("data.txt.results.txt.err");
      const std::string first_line = "ratefit error file\n";
      ASSERT_EQ(text.rfind(first_line, 0), 0u) << text;
      const std::string message = text.substr(first_line.size());
      EXPECT_NE(run.err.find(message.substr(0, message.size() - 1)), std::string::npos);
    }
    if (!c.data.empty()) {
      EXPECT_EQ(read_file("data.txt"), c.data);  // never overwritten
    }
  }
}

TEST(BatchRun, NotConvergedStillWritesEveryOutput) {
  const ScopedTempDir dir;
  write_file("data.txt", never_converging_data());
  const auto run = run_command("data.txt -q --csv out --json r.json");
  ASSERT_EQ(run.exit_status, 4) << run.err;
  const nlohmann::json j = nlohmann::json::parse(read_file("r.json"));
  EXPECT_EQ(j["status"], "not converged");
  EXPECT_EQ(j["passes"][0]["searches"][0]["converged"], false);
  EXPECT_EQ(j["passes"][0]["searches"][0]["iterations"], 100);
  EXPECT_EQ(j["passes"][1]["searches"][1]["iterations"], 50);
  // 2 passes of 100 + 50 iterations.
  EXPECT_EQ(csv_rows("out/iterations.csv").size(), 300u);
}

TEST(BatchRun, FailedRunLeavesNoMachineReadableOutput) {
  const ScopedTempDir dir;
  const auto run = run_command("data.txt -q --csv out --json r.json --report r.html");
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_FALSE(file_exists("r.json"));
  EXPECT_FALSE(file_exists("r.html"));
  EXPECT_FALSE(file_exists("out/parameters.csv"));
}

TEST(BatchRun, ErrorFileOfAnEarlierFailureGoesWhenTheRunStarts) {
  const ScopedTempDir dir;
  ASSERT_EQ(run_command("data.txt -q").exit_status, 3);
  ASSERT_TRUE(file_exists("data.txt.results.txt.err"));
  copy_example("first_order", "data.txt");
  ASSERT_EQ(run_command("data.txt -q").exit_status, 0);
  EXPECT_FALSE(file_exists("data.txt.results.txt.err"));
}

// The parameter table of each pass in the results file: the rows after the
// header line "   k       parameter ...".
std::vector<std::vector<double>> results_parameters(const std::vector<std::string>& lines,
                                                    int num_parms) {
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("   k       parameter       deviation") != 0) continue;
    for (int k = 1; k <= num_parms; ++k) rows.push_back(numbers_of(lines[i + k]));
  }
  return rows;
}

// The residual block of each pass: one row (point, time, residuals) per point.
std::vector<std::vector<double>> results_residuals(const std::vector<std::string>& lines) {
  std::vector<std::vector<double>> rows;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind("Residual Errors", 0) == 0) {
      inside = true;
    } else if (line.rfind("Statistics are", 0) == 0) {
      inside = false;
    } else if (inside && !line.empty()) {
      rows.push_back(numbers_of(line));
    }
  }
  return rows;
}

TEST(BatchRun, CsvAndJsonHoldTheResultsFilesNumbers) {
  const ScopedTempDir dir;
  copy_example("consecutive", "data.txt");
  const auto run = run_command("data.txt -q -m explicit --csv out --json r.json");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines = lines_of(read_file("data.txt.results.txt"));
  constexpr int kParms = 2;
  constexpr int kMeas = 2;

  const auto params = csv_rows("out/parameters.csv");
  const auto printed = results_parameters(lines, kParms);
  ASSERT_EQ(params.size(), 4u);
  ASSERT_EQ(printed.size(), 4u);
  for (std::size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE("parameter row " + std::to_string(i));
    EXPECT_EQ(num(params[i][0]), i < 2 ? 1 : 2);
    EXPECT_EQ(num(params[i][1]), printed[i][0]);
    for (int col = 0; col < 5; ++col) {  // estimate, sd, percent, lower, upper
      expect_printed_equal(num(params[i][5 + col]), printed[i][1 + col], "column");
    }
  }

  const auto residuals = csv_rows("out/residuals.csv");
  const auto printed_res = results_residuals(lines);
  ASSERT_EQ(residuals.size(), printed_res.size() * kMeas);
  for (std::size_t r = 0; r < residuals.size(); ++r) {
    const auto& row = printed_res[r / kMeas];
    expect_printed_equal(num(residuals[r][3]), row[1], "time");
    expect_printed_equal(num(residuals[r][7]), row[2 + r % kMeas], "residual");
    EXPECT_EQ(num(residuals[r][7]), num(residuals[r][5]) - num(residuals[r][6]));
  }

  const nlohmann::json j = nlohmann::json::parse(read_file("r.json"));
  EXPECT_EQ(j["data_file"]["sha256"], outputs::sha256_hex(read_file("data.txt")));
  EXPECT_EQ(j["version"], cli::program_version());
  EXPECT_EQ(j["commit"], cli::git_commit());
  EXPECT_EQ(j["settings"]["method"], "explicit");
  EXPECT_EQ(j["status"], "converged");
  std::vector<double> printed_ssr;
  for (const std::string& line : lines) {
    if (line.rfind("residual sum of squares=", 0) == 0)
      printed_ssr.push_back(numbers_of(line.substr(24))[0]);
  }
  ASSERT_EQ(printed_ssr.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    const auto& pass = j["passes"][static_cast<std::size_t>(p)];
    expect_printed_equal(pass["statistics"]["ssr"].get<double>(),
                         printed_ssr[static_cast<std::size_t>(p)], "ssr");
    for (int k = 0; k < kParms; ++k) {
      const std::size_t row = static_cast<std::size_t>(p * kParms + k);
      EXPECT_EQ(pass["parameters"][static_cast<std::size_t>(k)]["estimate"].get<double>(),
                num(params[row][5]));
    }
    EXPECT_EQ(pass["correlation"][0][0].get<double>(), 1.0);
  }
  // One iteration row per group the results file shows.
  int nr_groups = 0;
  for (const std::string& line : lines) nr_groups += line == "Output parameter search vector";
  int nr_rows = 0;
  for (const auto& row : csv_rows("out/iterations.csv")) nr_rows += row[1] == "Newton-Raphson";
  EXPECT_EQ(nr_rows, nr_groups);
  // Curves: initial point plus the equally spaced points, per pass and experiment.
  EXPECT_EQ(csv_rows("out/curves.csv").size(), 2u * 2u * (1u + 20u));
}

TEST(BatchRun, CurvesFollowTheClosedFormSolutionOfTheFittedConstant) {
  // first_order: 1 -> 2 from c = (1, 0) at t = 0, last point at t = 4, 11
  // output points; c1 = exp(-k t), c2 = 1 - c1 with each pass's fitted k.
  constexpr double kIntegrationTol = 1e-5;  // rel_tol 1e-6 over a few dozen steps
  const ScopedTempDir dir;
  copy_example("first_order", "data.txt");
  const auto run = run_command("data.txt -q --csv out");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto params = csv_rows("out/parameters.csv");
  const auto curves = csv_rows("out/curves.csv");
  ASSERT_EQ(params.size(), 2u);
  ASSERT_EQ(curves.size(), 2u * 12u);
  for (std::size_t r = 0; r < curves.size(); ++r) {
    const std::size_t pass = r / 12;
    const double k = num(params[pass][5]);
    const double t = num(curves[r][2]);
    EXPECT_EQ(num(curves[r][0]), static_cast<double>(pass + 1));
    EXPECT_NEAR(t, 4.0 / 11.0 * static_cast<double>(r % 12), 1e-12);
    EXPECT_NEAR(num(curves[r][3]), std::exp(-k * t), kIntegrationTol) << "t=" << t;
    EXPECT_NEAR(num(curves[r][4]), 1.0 - std::exp(-k * t), kIntegrationTol) << "t=" << t;
  }
}

TEST(BatchRun, ReportOfEachExampleIsWellFormed) {
  const char* const examples[] = {"first_order", "consecutive", "stiff_chain"};
  for (const char* example : examples) {
    SCOPED_TRACE(example);
    const ScopedTempDir dir;
    copy_example(example, "data.txt");
    const auto run = run_command("data.txt -q --report r.html");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string html = read_file("r.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(testing_support::xml_errors(html), "");
  }
}

TEST(BatchRun, HostileTitleIsEscapedInTheJsonAndTheReport) {
  const ScopedTempDir dir;
  std::string data = read_file(source_path("examples/first_order/data.txt"));
  const std::string title = "\"}]}, <b>x</b> & 'y', \\ \x01 \xff end";
  data.replace(0, data.find('\n'), title);
  write_file("data.txt", data);
  const auto run = run_command("data.txt -q --csv out --json r.json --report r.html");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const nlohmann::json j = nlohmann::json::parse(read_file("r.json"));
  EXPECT_EQ(j["title"], "\"}]}, <b>x</b> & 'y', \\ \x01 \xEF\xBF\xBD end");
  EXPECT_EQ(j["date"], "December 2006");
  const std::string html = read_file("r.html");
  EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt; &amp;"), std::string::npos);
  EXPECT_EQ(testing_support::xml_errors(html), "");
}

}  // namespace

// The start-up that the dialogue and the batch run share, run in this
// process with each one's steps.
namespace {

using testing_support::read_file;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

// The dialogue's start-up with `answers` on the console; its output goes to
// console.output. The results file is let go afterwards.
run::StartedRun dialogue_start_up(const std::string& answers) {
  write_file("console.input", answers);
  struct Console {
    std::FILE* in = std::fopen("console.input", "r");
    std::FILE* out = std::fopen("console.output", "w");
    Console() { platform::set_console_streams(in, out); }
    ~Console() {
      platform::set_console_streams(stdin, stdout);
      std::fclose(in);
      std::fclose(out);
      platform::release_results_file();
    }
  } console;
  return run::start_up(run::dialogue_steps());
}

run::StartedRun batch_start_up(const std::string& datafile,
                               const std::string& results,
                               std::string& data_sha256) {
  cli::Options o;
  o.datafile = datafile;
  o.results = results;
  struct Release {
    ~Release() { platform::release_results_file(); }
  } release;
  return run::start_up(cli::startup_steps(o, data_sha256));
}

// The exit status of the fatal error that f() throws; -1 when it returns.
template <class F>
int exit_status_of(const F& f) {
  try {
    f();
  } catch (const platform::Error& error) {
    return error.exit_status();
  }
  return -1;
}

// An example with its first measured value 0 (weight 1, with a note in the
// results file after the banner).
std::string example_with_zero(const std::string& example) {
  std::string data = read_file(source_path("examples/" + example + "/data.txt"));
  const std::string first = "\n1 0.39\n";
  const std::size_t at = data.find(first);
  if (at != std::string::npos) data.replace(at, first.size(), "\n1 0\n");
  return data;
}

TEST(SharedStartUp, DialogueAndBatchReadOneProblemAndHeadTheResultsFileAlike) {
  for (const char* example : {"first_order", "consecutive", "stiff_chain"}) {
    SCOPED_TRACE(example);
    ScopedTempDir dir;
    const std::string data = example_with_zero(example);
    write_file("data.txt", data);
    const run::StartedRun asked = dialogue_start_up("0\n\ndata.txt\nasked.txt\n");
    std::string sha;
    const run::StartedRun given = batch_start_up("data.txt", "given.txt", sha);
    EXPECT_TRUE(asked.problem == given.problem);
    EXPECT_GT(given.problem.num_exps, 0);
    EXPECT_EQ(given.results_file, "given.txt");
    EXPECT_EQ(read_file("asked.txt"), read_file("given.txt"));
    EXPECT_EQ(read_file("given.txt").rfind(reports::banner_text(), 0), 0u);
    EXPECT_EQ(sha, outputs::sha256_hex(data));
    // The dialogue asked for both names on the console.
    EXPECT_NE(read_file("console.output").find("File to store results in?"), std::string::npos);
  }
  // The first-order example's zero has its note after the banner.
  ScopedTempDir dir;
  write_file("data.txt", example_with_zero("first_order"));
  std::string sha;
  batch_start_up("data.txt", "given.txt", sha);
  EXPECT_GT(read_file("given.txt").size(), reports::banner_text().size());
}

// A data file that is a pipe is read whole once: the same problem, and the
// digest of the bytes that went through it.
TEST(SharedStartUp, BatchReadsAPipeAsItReadsTheFile) {
  ScopedTempDir dir;
  const std::string data = example_with_zero("consecutive");
  write_file("data.txt", data);
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  std::thread writer([&data] {
    std::FILE* f = std::fopen("pipe", "w");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  });
  std::string piped_sha;
  const run::StartedRun piped = batch_start_up("pipe", "piped.txt", piped_sha);
  writer.join();
  std::string sha;
  const run::StartedRun read = batch_start_up("data.txt", "read.txt", sha);
  EXPECT_EQ(piped.problem.datafile, "pipe");
  problem::Problem renamed = piped.problem;
  renamed.datafile = read.problem.datafile;
  EXPECT_TRUE(renamed == read.problem);
  EXPECT_EQ(piped_sha, outputs::sha256_hex(data));
  EXPECT_EQ(read_file("piped.txt"), read_file("read.txt"));
}

// A failure while the data file is read or checked ends the batch run with
// status 3 and the dialogue with 1; any other failure of the start-up is 1
// in both.
TEST(SharedStartUp, DataFileFailuresAreStatusThreeOnlyInTheBatchRun) {
  std::string invalid = read_file(source_path("examples/first_order/data.txt"));
  invalid.replace(invalid.find("1e-8 1e-6 0.01"), 14, "1e-8 1e-6 0");
  struct Case {
    const char* name;
    const char* datafile;  // written with `data` unless null
    const char* data;
    const char* results;
    int batch_status;
  };
  const Case cases[] = {
      {"missing data file", nullptr, "", "r.txt", 3},
      {"header cut short", "d.txt", "title only\n", "r.txt", 3},
      {"body that fails the checks", "d.txt", invalid.c_str(), "r.txt", 3},
      {"results file that is the data file", "d.txt", invalid.c_str(), "./d.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string datafile = c.datafile != nullptr ? c.datafile : "missing.txt";
    if (c.datafile != nullptr) write_file(datafile, c.data);
    std::string sha;
    EXPECT_EQ(exit_status_of([&] { batch_start_up(datafile, c.results, sha); }), c.batch_status);
    EXPECT_EQ(
        exit_status_of([&] { dialogue_start_up("0\n\n" + datafile + "\n" + c.results + "\n"); }),
        1);
    if (c.datafile != nullptr) {
      EXPECT_EQ(read_file(datafile), c.data);
    }
  }
}

}  // namespace
