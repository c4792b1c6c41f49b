// The fit options on the command line: how they parse, that a batch run with
// them writes the dialogue's results file, and that the starts run one by one
// with --start-index give the rows of the whole table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/options.h"
#include "outputs/csv_tables.h"
#include "parse_args.h"
#include "support/test_support.h"

namespace {

using cli_testing::parse;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::ScopedTempDir;

TEST(FitOptionsOnTheCommandLine, ParseIntoTheFitOptions) {
  const cli::ParseOutcome none = parse({"d.txt"});
  ASSERT_TRUE(none.run);
  EXPECT_FALSE(none.options.fit.robust || none.options.fit.profile ||
               none.options.fit.multistart());
  const cli::ParseOutcome all =
      parse({"d.txt", "--robust", "--starts", "8", "--seed", "3", "--spread", "4.5",
             "--start-index", "2", "--profile", "--threads", "2"});
  ASSERT_TRUE(all.run) << all.err;
  const estimation::FitOptions& f = all.options.fit;
  EXPECT_TRUE(f.robust);
  EXPECT_TRUE(f.profile);
  EXPECT_EQ(f.starts, 8);
  EXPECT_EQ(f.seed, 3u);
  EXPECT_EQ(f.spread, 4.5);
  EXPECT_EQ(f.start_index, 2);
  EXPECT_EQ(f.threads, 2);
}

TEST(FitOptionsOnTheCommandLine, ValuesOutOfRangeAreUsageErrors) {
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"d.txt", "--spread", "1"}, "--spread: must be a finite factor above 1"},
      {{"d.txt", "--spread", "inf"}, "--spread: must be a finite factor above 1"},
      {{"d.txt", "--start-index", "3"}, "--start-index: needs --starts N"},
      {{"d.txt", "--starts", "4", "--start-index", "5"}, "--start-index: needs --starts N"},
      {{"d.txt", "--starts", "0"}, "--starts"},
      {{"d.txt", "--seed", "-1"}, "--seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const cli::ParseOutcome got = parse(c.args);
    EXPECT_FALSE(got.run);
    EXPECT_EQ(got.exit_status, cli::kExitUsage);
    EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
  }
}

// The alpha-pinene data with every estimate 10 times too large or too small,
// from which the plain search fails.
void write_off_start(const std::string& to) {
  std::string text = read_file(testing_support::source_path("tests/data/alpha_pinene.txt"));
  const std::vector<std::pair<std::string, std::string>> off{{"1 2 5.9e-5", "1 2 5.9e-4"},
                                                             {"1 3 3.0e-5", "1 3 3.0e-6"},
                                                             {"3 4 2.0e-5", "3 4 2.0e-4"},
                                                             {"3 5 2.7e-4", "3 5 2.7e-5"},
                                                             {"5 3 4.0e-5", "5 3 4.0e-4"}};
  for (const auto& [from, into] : off) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), into);
  }
  testing_support::write_file(to, text);
}

TEST(FitOptionsOnTheCommandLine, BatchRunWritesTheDialoguesResultsFile) {
  const ScopedTempDir dir;
  write_off_start("data.txt");
  const auto plain = run_command("data.txt -q -o plain.txt -m explicit");
  EXPECT_EQ(plain.exit_status, cli::kExitRunTime);
  setenv("RATEFIT_FIT_OPTIONS", "robust,starts=4,seed=2,profile", 1);
  const auto dialogue = testing_support::run_program("0\n\ndata.txt\ndialogue.txt\n0\n");
  unsetenv("RATEFIT_FIT_OPTIONS");
  ASSERT_EQ(dialogue.exit_status, 0);
  const auto batch = run_command(
      "data.txt -q -o batch.txt -m explicit --robust --starts 4 --seed 2 --profile --threads 3");
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  EXPECT_EQ(read_file("batch.txt"), read_file("dialogue.txt"));
  EXPECT_NE(read_file("batch.txt").find("4 of 4 starts reached its sum of squares"),
            std::string::npos);
}

// The rows of the multi-start table of a results file, in their order.
std::vector<std::string> table_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t at = text.find(" start  converged    sum of squares");
  if (at == std::string::npos) return rows;
  at = text.find('\n', at) + 1;
  while (at < text.size() && text[at] != '\n') {
    const std::size_t end = text.find('\n', at);
    rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

TEST(FitOptionsOnTheCommandLine, StartsRunOneByOneGiveTheRowsOfTheWholeTable) {
  const ScopedTempDir dir;
  testing_support::write_file(
      "data.txt", read_file(testing_support::source_path("examples/consecutive/data.txt")));
  const auto all = run_command("data.txt -q -o all.txt -m explicit --robust --starts 4 --seed 7");
  ASSERT_EQ(all.exit_status, 0) << all.err;
  const std::vector<std::string> rows = table_rows(read_file("all.txt"));
  ASSERT_EQ(rows.size(), 4u);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "start" + std::to_string(i) + ".txt";
    const auto one =
        run_command("data.txt -q -o " + name +
                    " -m explicit --robust --starts 4 --seed 7 --start-index " + std::to_string(i));
    ASSERT_EQ(one.exit_status, 0) << one.err;
    const std::vector<std::string> mine = table_rows(read_file(name));
    ASSERT_EQ(mine.size(), 1u);
    bool found = false;
    for (const std::string& row : rows) found = found || row == mine[0];
    EXPECT_TRUE(found) << mine[0];
  }
}

// Regression: near its stationary point a plain step that raised the
// objective by the integration's errors, where no damped step lowered it,
// stopped the search as not converged (this start, with the BDF engine).
TEST(FitOptionsOnTheCommandLine, SearchAtItsStationaryPointStillConverges) {
  const ScopedTempDir dir;
  testing_support::write_file(
      "data.txt", read_file(testing_support::source_path("examples/consecutive/data.txt")));
  const auto run =
      run_command("data.txt -q -o r.txt -m bdf --robust --starts 8 --seed 7 --start-index 5");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file("r.txt").find("Convergence was not obtained"), std::string::npos);
}

TEST(FitOptionsTables, ExactRowsOfStartsAndProfiles) {
  reports::FitRecord r;
  r.best_start = 2;
  reports::StartRow good;
  good.start = 2;
  good.converged = true;
  good.ssr = 0.5;
  good.initial = {1.0, 2.0};
  good.estimate = {0.25, 3.0};
  reports::StartRow failed;
  failed.start = 3;
  failed.failed = true;
  failed.ssr = std::nan("");
  failed.message = "dverk: x=1, h=0";
  r.starts = {good, failed};
  EXPECT_EQ(outputs::starts_csv(r),
            "start,best,converged,failed,sum_of_squares,reaction,initial_estimate,estimate,"
            "message\r\n"
            "2,1,1,0,0.5,1,1,0.25,\r\n"
            "2,1,1,0,0.5,2,2,3,\r\n"
            "3,0,0,1,,,,,\"dverk: x=1, h=0\"\r\n");
  reports::ProfileRow p;
  p.reaction = 1;
  p.estimate = 0.5;
  p.linear_lower = 0.25;
  p.linear_upper = 0.75;
  p.lower = 0.3;
  p.upper = 500.0;
  p.lower_status = "found";
  p.upper_status = "not identifiable";
  p.k = {0.3, 0.5};
  p.ssr = {2.0, 1.0};
  r.profiles = {p};
  EXPECT_EQ(outputs::profiles_csv(r),
            "reaction,estimate,linear_lower_95,linear_upper_95,profile_lower_95,lower_status,"
            "profile_upper_95,upper_status\r\n"
            "1,0.5,0.25,0.75,0.29999999999999999,found,500,not identifiable\r\n");
  EXPECT_EQ(outputs::profile_points_csv(r),
            "reaction,k,sum_of_squares\r\n1,0.29999999999999999,2\r\n1,0.5,1\r\n");
  EXPECT_EQ(outputs::csv_tables(r).size(), 8u);
}

TEST(FitOptionsOnTheCommandLine, CsvAndJsonHoldTheStartsAndProfiles) {
  const ScopedTempDir dir;
  testing_support::write_file(
      "data.txt", read_file(testing_support::source_path("examples/consecutive/data.txt")));
  const auto plain = run_command("data.txt -q -o plain.txt -m explicit --csv plain");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_FALSE(testing_support::file_exists("plain/starts.csv"));
  EXPECT_FALSE(testing_support::file_exists("plain/profiles.csv"));

  const auto run = run_command(
      "data.txt -q -o r.txt -m explicit --robust --starts 3 --seed 4 --profile --csv out "
      "--json r.json");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // Three starts of two rate constants; start 1 reaches the minimum, so it is the best.
  const std::string starts = read_file("out/starts.csv");
  EXPECT_EQ(starts.rfind("start,best,converged,failed,sum_of_squares,reaction,initial_estimate,"
                         "estimate,message\r\n1,1,1,0,",
                         0),
            0u)
      << starts;
  int rows = 0;
  for (const char c : starts) rows += c == '\n' ? 1 : 0;
  EXPECT_EQ(rows, 1 + 3 * 2);
  const std::string profiles = read_file("out/profiles.csv");
  EXPECT_NE(profiles.find(",found,"), std::string::npos) << profiles;
  EXPECT_NE(read_file("out/profile_points.csv").find("reaction,k,sum_of_squares\r\n1,"),
            std::string::npos);

  const nlohmann::json doc = nlohmann::json::parse(read_file("r.json"));
  EXPECT_EQ(doc["multistart"]["best_start"], 1);
  EXPECT_EQ(doc["multistart"]["starts"].size(), 3u);
  EXPECT_EQ(doc["profile"]["constants"].size(), 2u);
  EXPECT_EQ(doc["profile"]["constants"][0]["lower_status"], "found");
  EXPECT_EQ(doc["profile"]["normal_matrix_eigenvalues"].size(), 2u);
  // The limits in the JSON are the results file's, to its six digits.
  const std::string text = read_file("r.txt");
  const std::size_t row = text.find("\n   1 ", text.find("profile lower  profile upper"));
  ASSERT_NE(row, std::string::npos);
  double k = 0, linear_lower = 0, linear_upper = 0, lower = 0, upper = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + row + 5, "%lg %lg %lg %lg %lg", &k, &linear_lower,
                        &linear_upper, &lower, &upper),
            5);
  EXPECT_NEAR(doc["profile"]["constants"][0]["profile_lower_95"].get<double>(), lower,
              1e-5 * lower);
  EXPECT_NEAR(doc["profile"]["constants"][0]["profile_upper_95"].get<double>(), upper,
              1e-5 * upper);
}

}  // namespace
