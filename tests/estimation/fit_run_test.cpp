// The fit options through the estimation driver: the results file of a
// damped fit of alpha-pinene from ten times off, the multi-start table and
// profile block after the final results of pass 2, and the options read
// from RATEFIT_FIT_OPTIONS by the program itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "estimation/estimation.h"
#include "fit_fixture.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;

// Each test runs a complete fit, in a death-test child or through the program itself, and judges
// it by its exit status and the text it leaves in files. run_driver returns the results file as
// one string; the tests look up headings in it and compare their positions, while final_constants
// turns the last table back into numbers. The fixture supplies a temporary directory and a loaded
// problem, and the output names are relative.
constexpr const char* kResults = "results.txt";

// Runs the driver on p with `options` and the explicit method in a child
// process; returns the results file.
std::string run_driver(problem::Problem p, const estimation::FitOptions& options) {
  // Emptied first because EXPECT_EXIT is not fatal: if a second run in the same test dies early,
  // the read below gives an empty text instead of the first run's results.
  testing_support::write_file(kResults, "");
  const testing_support::ConsoleCapture console("0\n\n");
  fit_fixture::set_up_tables();
  // The driver runs in the child's own memory, so its changes to p are lost and the file carries
  // the results back. The empty pattern accepts whatever the child wrote to stderr.
  EXPECT_EXIT(testing_support::exit_as_entry_point(
                  [&] { estimation::estimate_parameters(p, kResults, options); }),
              ::testing::ExitedWithCode(0), "");
  return read_file(kResults);
}

// The rate constants of the last final-parameters table of a results file.
std::vector<double> final_constants(const std::string& text, int num_parms) {
  const std::string heading =
      "   k       parameter       deviation       parameter           limit"
      "           limit\n";
  // An earlier pass may print the same heading, so the search goes backwards from the end.
  std::size_t at = text.rfind(heading);
  EXPECT_NE(at, std::string::npos);
  at += heading.size();
  std::vector<double> k;
  for (int j = 1; j <= num_parms; ++j) {
    int index = 0;
    double value = 0.0;
    // Takes the row number and the first value, at printed precision; the remaining columns are
    // skipped by moving past the newline.
    EXPECT_EQ(std::sscanf(text.c_str() + at, "%d %lg", &index, &value), 2);
    k.push_back(value);
    at = text.find('\n', at) + 1;
  }
  return k;
}

class FitRun : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary directory exists before the problem
  // is loaded.
  testing_support::ScopedTempDir dir_;
  problem::Problem alpha_pinene_ = fit_fixture::load("tests/data/alpha_pinene.txt");
};

TEST_F(FitRun, DampedFitFromTenTimesOffReportsItsStepsAndTheGoodStartsConstants) {
  const std::string good = run_driver(alpha_pinene_, {});
  EXPECT_EQ(good.find("step:"), std::string::npos);
  problem::Problem off = alpha_pinene_;
  // Constants 1, 3 and 5 become ten times too large and 2 and 4 ten times too small, so the ratio
  // of two neighbours is off by a factor of 100.
  for (int k = 1; k <= 5; ++k) off.parameter(k) = off.parameter(k) * (k % 2 == 1 ? 10.0 : 0.1);
  estimation::FitOptions robust;
  robust.robust = true;
  const std::string text = run_driver(off, robust);
  EXPECT_NE(text.find("step: damped (Levenberg-Marquardt in ln k"), std::string::npos);
  EXPECT_NE(text.find("step: plain\n"), std::string::npos);
  // Every Newton-Raphson group and every quasilinearization group names its step.
  std::size_t groups = 0;
  std::size_t steps = 0;
  for (std::size_t at = text.find("Output parameter search vector"); at != std::string::npos;
       at = text.find("Output parameter search vector", at + 1)) {
    ++groups;
  }
  for (std::size_t at = text.find("new parameter estimate[1]="); at != std::string::npos;
       at = text.find("new parameter estimate[1]=", at + 1)) {
    ++groups;
  }
  // The leading newline counts a step only at the start of a line.
  for (std::size_t at = text.find("\nstep: "); at != std::string::npos;
       at = text.find("\nstep: ", at + 1)) {
    ++steps;
  }
  EXPECT_EQ(steps, groups);
  EXPECT_EQ(text.find("Convergence was not obtained"), std::string::npos);
  // Exact equality works because both sides were parsed from printed text: the fits must agree in
  // the printed digits, not in every bit.
  EXPECT_EQ(final_constants(text, 5), final_constants(good, 5));
}

TEST_F(FitRun, MultiStartTableAndProfileFollowTheFinalResultsOfPassTwo) {
  estimation::FitOptions o;
  o.robust = true;
  o.starts = 4;
  o.seed = 2;
  o.profile = true;
  o.threads = 2;
  const std::string text = run_driver(alpha_pinene_, o);
  const std::size_t note = text.find("Multi-start: start 1 of 4 gave the smallest sum of squares");
  const std::size_t searches = text.find("Newton-Ralphson iterative convergence procedure");
  // Later searches begin here so that they cannot match the same headings in pass 1.
  const std::size_t pass2 = text.find("Iterative convergence using wf=1\n");
  const std::size_t final2 = text.find("   k       parameter       deviation", pass2);
  const std::size_t table = text.find("\nMulti-start: 4 starts drawn log-uniformly");
  const std::size_t profile = text.find("\nProfile-likelihood 95% limits");
  const std::size_t spaced = text.find("Equally spaced output", pass2);
  // final2 needs no such check: npos is the largest size_t, so a missing table would fail the
  // less-than against a found position.
  ASSERT_NE(note, std::string::npos);
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(profile, std::string::npos);
  EXPECT_LT(note, searches);
  EXPECT_LT(final2, table);
  EXPECT_LT(table, profile);
  EXPECT_LT(profile, spaced);
  EXPECT_NE(text.find("4 of 4 starts reached its sum of squares"), std::string::npos);
  // profile points at the newline and profile + 1 at the P, so starting at + 2 passes this block
  // and finds only a second one.
  EXPECT_EQ(text.find("Profile-likelihood", profile + 2), std::string::npos);
  EXPECT_EQ(text.find("none"), std::string::npos);  // every limit found
}

TEST_F(FitRun, OptionsFromTheEnvironmentReachTheProgram) {
  testing_support::write_file(
      "data.txt", read_file(testing_support::source_path("examples/consecutive/data.txt")));
  ASSERT_EQ(setenv("RATEFIT_FIT_OPTIONS", "robust,profile", 1), 0);
  const testing_support::ProgramRun run =
      testing_support::run_program("0\n\ndata.txt\nresults.txt\n0\n");
  EXPECT_EQ(run.exit_status, 0);
  const std::string text = read_file("results.txt");
  EXPECT_NE(text.find("step: plain\n"), std::string::npos);
  EXPECT_NE(text.find("\nProfile-likelihood 95% limits"), std::string::npos);

  ASSERT_EQ(setenv("RATEFIT_FIT_OPTIONS", "robust,sturts=3", 1), 0);
  const testing_support::ProgramRun bad =
      testing_support::run_program("0\n\ndata.txt\nresults.txt\n0\n\n");
  // Cleared before the checks, so that the misspelled option does not reach later tests in this
  // process.
  unsetenv("RATEFIT_FIT_OPTIONS");
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(
      read_file("ratefit.err").find("RATEFIT_FIT_OPTIONS: fit option 'sturts=3' is not known"),
      std::string::npos);
}

}  // namespace
