// Whole runs of the program on the shipped examples, answers piped in: exit
// status, the fixed texts of the results file in order, and the results file
// against reviewed golden copies (text exactly, numbers to 6 significant
// digits above a floor set by the scale of their block).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/golden_compare.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

// Relative agreement required of numbers against the golden copies: the
// results file prints 6 significant digits, so this allows only a difference
// in the rounding of the last one.
constexpr double kGoldenRelTol = 2e-5;
// Absolute floor of that agreement, as a fraction of the largest number in
// the block (run of non-blank lines): 1e4 times the round-off of the
// block's largest numbers, so values such as -7e-253 beside concentrations
// of order 1 (what is left of a species that has all reacted) count as zero.
constexpr double kGoldenBlockFloor = 1e-12;

// Copies an example's data file into the working directory as data.txt and
// runs the program with the given coefficient-file and integrator answers.
testing_support::ProgramRun run_example(const std::string& example, int stiff_method) {
  write_file("data.txt", read_file(source_path("examples/" + example + "/data.txt")));
  return run_program("0\n\ndata.txt\nresults.txt\n" + std::to_string(stiff_method) + "\n");
}

// Compares a results file with its golden copy and reports every line that
// differs; RATEFIT_UPDATE_GOLDEN=1 rewrites the copy instead (review the
// difference before committing it).
void expect_matches_golden(const std::string& actual, const std::string& golden_name) {
  const std::string golden_path = source_path("tests/golden/" + golden_name);
  if (std::getenv("RATEFIT_UPDATE_GOLDEN") != nullptr) {
    write_file(golden_path, actual);
    return;
  }
  const std::string differences = testing_support::golden_differences(
      actual, read_file(golden_path), {kGoldenRelTol, kGoldenBlockFloor});
  EXPECT_TRUE(differences.empty()) << "against tests/golden/" << golden_name << ":\n"
                                   << differences;
}

// The fixed texts that a complete run on the one-reaction example writes, in
// file order (the numbers between them are checked elsewhere).
const char* const kFirstOrderTexts[] = {
    "This program estimates parameters in networks of first order reactions\n"
    "by Newton-Ralphson/Marquadt and quasilinearization search algorithim.\n\n"
    "The ODE model is developed from the reactant and product species for each reation.\n"
    "The ODE model is solved by an explicit Runge-Kutta method,\n"
    "or optionally by a stiffly accurate semiexplicit Runge-Kutta method.\n\n"
    "For this program the initial conditions must be known.\n"
    "This program is intended for estimation of kinetic parameters from\n"
    "batch reaction data.\n\n",
    "datafile= data.txt\n"
    "datatitle= First order reaction of component 1 to component 2, test data\n\n"
    "datadate= December 2006\n\n"
    "Problem data\n"
    "Number of system equations           = 2\n"
    "Number of measureable concentrations = 1\n"
    "Measurable variables= 2\n"
    "Number of parameters                 = 1\n"
    "Number of control parameters         = 0\n"
    "Number of experiments                = 1\n"
    "Number of equally spaced points for final outputs= 11\n"
    "Absolute and relative tolerances for integrations by dverk\n"
    "5th/6th order Runge-Kutta method     = 1e-08, 1e-06\n"
    "Initial step size Runge-Kutta method = 0.01\n"
    "Fractional convergence criteria Newton-Ralphson   = 1e-05\n"
    "Fractional convergence criteria quasilinearization= 1e-05\n",
    "integration method",
    " is used\n\n\n"
    "\n        time              experimental data\n"
    "ti[1]=0 init_vals[1][1]=1 init_vals[1][2]=0\n"
    "time[1][1]=1 yexp[1][1][1]=0.39\n"
    "time[1][2]=2 yexp[1][2][1]=0.63\n"
    "time[1][3]=3 yexp[1][3][1]=0.78\n"
    "time[1][4]=4 yexp[1][4][1]=0.86\n\n\n"
    "First order reaction network definition and initial estimates of parameters\n"
    "Rate constant[1] for component 1 reacting to component 2 =0.5\n\n"
    "Integration of system equations with inital guesses\n"
    "dataset, point No., time, values\n"
    "1, 1, 1, ",
    "1, 4, 4, ",
    "\n\n\nNewton-Ralphson iterative convergence procedureIterative convergence using wf=1/y^2\n"
    "Output parameter search vector\ndelta [1] for NR/P method= ",
    "Iterative quasilinearization convergence procedure\n"
    "Quasilinearization convergence with weighting factors=1/y^2\n\nnew parameter estimate[1]= ",
    "\n\nnumber of measurements =4\nresidual sum of squares=",
    "degrees of freedom     =3\nvariance               =",
    "\n\nFinal Results from Parameter Estimation in Ordinary Differential\n"
    "Equations by Quasilinearization\n\nExperimental Data\nDataset No 1\n",
    "\nCalculated Best Solutions\nDataset    1\n\n",
    "\nResidual Errors: data values minus calculated values\n\n",
    "\n\nStatistics are calculated using unit weighting factors in both cases\n"
    "Output of fitting results using weighting factors = 1/ymeas^2\n"
    "\nFinal Parameters and Statistics\n"
    "                                                             95% Confidence Interval\n"
    "                            standard      percent of           lower           upper\n"
    "   k       parameter       deviation       parameter           limit           limit\n"
    "   1   ",
    "\nMatrix of Parameter Intercorrelations: var[k][l]/(var[k][k]*var[l][l])^0.5\n"
    "            1 \n\n\n"
    "\nEqually spaced output\nDataset    1\n\n",
    "  11,             4,",
    "\n\n\nIterative convergence using wf=1\nOutput parameter search vector\n",
    "Iterative quasilinearization convergence procedure\n"
    "Quasilinearization convergence with unit weighting factors\n",
    "Output of fitting results using unit weighting factors\n",
    "            1 \n\nEqually spaced output\n",
};

class FullRun : public ::testing::TestWithParam<int> {};

TEST_P(FullRun, FirstOrderExampleWritesTheWholeResultsFile) {
  ScopedTempDir dir;
  const int stiff_method = GetParam();
  const auto run = run_example("first_order", stiff_method);
  ASSERT_EQ(run.exit_status, 0) << run.console;
  EXPECT_EQ(run.console.find("Fatal"), std::string::npos);
  const std::string results = read_file("results.txt");
  std::size_t at = 0;
  for (const char* text : kFirstOrderTexts) {
    SCOPED_TRACE(text);
    const std::size_t found = results.find(text, at);
    ASSERT_NE(found, std::string::npos) << results;
    at = found + std::string(text).size();
  }
  const char* method_line =
      stiff_method == 0
          ? "Verner's 5th/6th order explicit Runge-Kutta integration method is used\n"
          : "Stiffly accurate generalized Runge-Kutta integration method SGRK23 is used\n";
  EXPECT_NE(results.find(method_line), std::string::npos);
  // The file ends with the last equally spaced point's line and three line ends.
  EXPECT_EQ(results.substr(results.size() - 4), "\n\n\n\n");
  EXPECT_EQ(results.find("Convergence was not obtained"), std::string::npos);
  expect_matches_golden(results,
                        stiff_method == 0 ? "first_order_explicit.txt" : "first_order_stiff.txt");
}

INSTANTIATE_TEST_SUITE_P(BothIntegrators, FullRun, ::testing::Values(0, 1));

TEST(FullRun, ShippedExamplesMatchTheirGoldenResults) {
  const struct {
    const char* example;
    int stiff_method;
    const char* golden;
  } kCases[] = {
      {"consecutive", 0, "consecutive_explicit.txt"},
      {"stiff_chain", 1, "stiff_chain_stiff.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.example);
    ScopedTempDir dir;
    const auto run = run_example(c.example, c.stiff_method);
    ASSERT_EQ(run.exit_status, 0) << run.console.substr(
        run.console.size() > 2000 ? run.console.size() - 2000 : 0);
    expect_matches_golden(read_file("results.txt"), c.golden);
  }
}

TEST(FullRun, ZeroMeasurementsAreNotedRightAfterTheBanner) {
  ScopedTempDir dir;
  const auto run = run_example("stiff_chain", 1);
  ASSERT_EQ(run.exit_status, 0);
  const std::string results = read_file("results.txt");
  const std::string note = "A weighting factor set equal to 1, yexp=0\n";
  const std::string banner_end = "Release history: see the README and the repository log\n\n";
  std::string notes;
  for (int i = 0; i < 8; ++i) notes += note;
  EXPECT_NE(results.find(banner_end + notes + "datafile= data.txt\n"), std::string::npos);
}

}  // namespace
