// The command line: what each form of it runs with, and which stop at once
// with which status and message.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_args.h"

namespace {

using cli_testing::parse;

TEST(ParseCommandLine, RunsWithTheOptionsGiven) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    cli::Options want;
  };
  const Case cases[] = {
      {"data file only: defaults",
       {"d.txt"},
       {.datafile = "d.txt", .results = "d.txt.results.txt"}},
      {"results file, short", {"d.txt", "-o", "r.txt"}, {.datafile = "d.txt", .results = "r.txt"}},
      {"results file, long with =",
       {"--results=r.txt", "d.txt"},
       {.datafile = "d.txt", .results = "r.txt"}},
      {"explicit method",
       {"d.txt", "-m", "explicit"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .method = cli::Method::explicit_rk}},
      {"stiff method",
       {"d.txt", "--method", "stiff"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .method = cli::Method::stiff}},
      {"every output",
       {"d.txt", "--coefficients", "c.txt", "--report", "r.html", "--csv", "out", "--json",
        "r.json"},
       {.datafile = "d.txt",
        .results = "d.txt.results.txt",
        .coefficients = "c.txt",
        .report = "r.html",
        .csv_dir = "out",
        .json = "r.json"}},
      {"steps and quiet",
       {"--steps", "-q", "d.txt"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .steps = true, .quiet = true}},
      {"BDF engine",
       {"d.txt", "-m", "bdf"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .method = cli::Method::bdf}},
      {"exact method",
       {"d.txt", "--method=exact"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .method = cli::Method::exact}},
      {"a file name that starts with a dash, written as a path",
       {"d.txt", "--json", "./-q"},
       {.datafile = "d.txt", .results = "d.txt.results.txt", .json = "./-q"}},
      {"a data file in a folder keeps its folder",
       {"runs/a.dat"},
       {.datafile = "runs/a.dat", .results = "runs/a.dat.results.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::ParseOutcome got = parse(c.args);
    ASSERT_TRUE(got.run) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.options.datafile, c.want.datafile);
    EXPECT_EQ(got.options.results, c.want.results);
    EXPECT_EQ(got.options.method, c.want.method);
    EXPECT_EQ(got.options.coefficients, c.want.coefficients);
    EXPECT_EQ(got.options.report, c.want.report);
    EXPECT_EQ(got.options.csv_dir, c.want.csv_dir);
    EXPECT_EQ(got.options.json, c.want.json);
    EXPECT_EQ(got.options.steps, c.want.steps);
    EXPECT_EQ(got.options.quiet, c.want.quiet);
  }
}

TEST(ParseCommandLine, StopsAtOnceWithStatusAndMessage) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    int status;
    const char* out_has;  // "" for nothing on standard output
    const char* err_has;  // "" for nothing on standard error
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: ratefit [OPTIONS] [DATA_FILE]", ""},
      {"help lists the exit codes", {"-h"}, 0, "3 data file unreadable or invalid", ""},
      {"version", {"--version"}, 0, "ratefit ", ""},
      {"unknown option", {"d.txt", "--bogus"}, 2, "", "--bogus"},
      {"missing value", {"d.txt", "--json"}, 2, "", "--json"},
      {"unknown method", {"d.txt", "-m", "fast"}, 2, "", "fast not in {explicit,stiff,bdf,exact}"},
      {"method as a number is not a name", {"d.txt", "-m", "1"}, 2, "", "--method"},
      {"two data files", {"a.txt", "b.txt"}, 2, "", "b.txt"},
      {"options without a data file", {"--csv", "out"}, 2, "", "a data file is needed"},
      // An empty name or a forgotten value used to run and write "" or "-q".
      {"empty JSON name", {"d.txt", "--json", ""}, 2, "", "--json: an empty name"},
      {"empty CSV folder", {"d.txt", "--csv="}, 2, "", "--csv"},
      {"empty results name", {"d.txt", "-o", ""}, 2, "", "--results: an empty name"},
      {"empty report name", {"d.txt", "--report", ""}, 2, "", "--report: an empty name"},
      {"empty coefficient file name", {"d.txt", "--coefficients", ""}, 2, "", "an empty name"},
      {"empty seed", {"d.txt", "--starts", "2", "--seed", ""}, 2, "", "--seed: an empty value"},
      {"an option where a file name belongs",
       {"d.txt", "--json", "-q"},
       2,
       "",
       "--json: expects a file name, found -q"},
      {"a long option where a folder name belongs",
       {"d.txt", "--csv", "--robust"},
       2,
       "",
       "found --robust"},
      {"help with a value", {"d.txt", "--help=x"}, 2, "", "--help takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::ParseOutcome got = parse(c.args);
    EXPECT_FALSE(got.run);
    EXPECT_EQ(got.exit_status, c.status);
    if (*c.out_has == '\0') {
      EXPECT_EQ(got.out, "");
    } else {
      EXPECT_NE(got.out.find(c.out_has), std::string::npos) << got.out;
    }
    if (*c.err_has == '\0') {
      EXPECT_EQ(got.err, "");
    } else {
      EXPECT_NE(got.err.find(c.err_has), std::string::npos) << got.err;
    }
  }
}

TEST(ParseCommandLine, VersionNamesTheCommit) {
  const cli::ParseOutcome got = parse({"--version"});
  EXPECT_NE(got.out.find("(commit "), std::string::npos) << got.out;
}

TEST(OutputNames, DefaultsOfConcurrentRunsNeverCollide) {
  // Appending rather than replacing the extension keeps a.txt and a.dat apart.
  EXPECT_NE(cli::default_results_name("a.txt"), cli::default_results_name("a.dat"));
  EXPECT_EQ(cli::error_file_name("a.txt.results.txt"), "a.txt.results.txt.err");
}

}  // namespace
