// Exact text of every results-file block, written out by hand from the block
// layouts.
#include "reports/reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "odeverc/integrate.h"
#include "problem/problem.h"
#include "support/test_support.h"

namespace {

using math::IntVector;
using math::Matrix;
using math::Vector;

// Three components, two measured (components 2 and 3), two reactions, two
// experiments: the first starts at 0 with two points, the second at 0.5 with one.
struct SmallCase {
  int num_eqns = 3;
  int num_meas = 2;
  int num_parms = 2;
  int num_exps = 2;
  int num_out_points = 4;
  IntVector meas_vars{2, 3};
  IntVector reactant{1, 2};
  IntVector product{2, 3};
  Vector parameter{0.5, 0.25};
  IntVector num_pts{2, 1};
  Vector ti{0, 0.5};
  Matrix init_vals{{1, 0, 0}, {0.8, 0.2, 0}};
  math::TimeTable time{Vector{1, 2}, Vector{1.5}};
  math::MeasTable yexp{Matrix{{0.3, 0.1}, {0.35, 0.25}}, Matrix{{0.4, 0.05}}};
  // Integration with the initial estimates: all N concentrations per point.
  odeverc::Solutions initial{Matrix{{0.6, 0.3, 0.1}, {0.37, 0.38, 0.25}},
                             Matrix{{0.48, 0.42, 0.1}}};
  // Variational integration: N concentrations then sensitivities (99, never written).
  odeverc::Solutions calculated{
      Matrix{{0.6, 0.31, 0.09, 99, 99, 99, 99, 99, 99}, {0.37, 0.36, 0.27, 99, 99, 99, 99, 99, 99}},
      Matrix{{0.48, 0.41, 0.06, 99, 99, 99, 99, 99, 99}}};
  // Equally spaced solutions, 4 points per experiment; component 1 (9) is not measured.
  odeverc::Solutions spaced{
      Matrix{{9, 0.1, 0.02}, {9, 0.2, 0.05}, {9, 0.3, 0.1}, {9, 0.35, 0.25}},
      Matrix{{9, 0.25, 0.01}, {9, 0.3, 0.02}, {9, 0.35, 0.03}, {9, 0.4, 0.05}}};
  // Counts time points over all experiments, 2 + 1 = 3, not the 6 single values.
  int num_measurements = 3;
  // Sum of the squared residuals yexp - calculated: five are 0.01 in size and one is 0.02, so 5 *
  // 0.0001 + 0.0004 = 0.0009. A change to either table changes this value and the residual rows of
  // the expected text.
  double ssr = 0.0009;
  // Values minus parameters: 3 points * 2 measured variables - 2 rate constants = 4.
  int dof = 4;
  // ssr / dof = 0.0009 / 4.
  double variance = 0.000225;
  // Square roots of the diagonal of var: 1e-4 gives 0.01 and 4e-4 gives 0.02.
  Vector std_dev{0.01, 0.02};
  // 100 * std_dev / parameter: 0.01 / 0.5 is 2 percent and 0.02 / 0.25 is 8 percent.
  Vector percent_dev{2, 8};
  // Both limits lie 1.96 standard deviations from the estimate: 0.5 - 0.0196 = 0.4804 and 0.25 -
  // 0.0392 = 0.2108, with the upper limits mirrored. The formatter is handed these numbers, so the
  // tests check their layout and not the statistics.
  Vector lower_limit{0.4804, 0.2108};
  Vector upper_limit{0.5196, 0.2892};
  // The off-diagonal entry gives the intercorrelation -1e-4 / sqrt(1e-4 * 4e-4) = -0.5, the value
  // in the last row of the expected matrix.
  Matrix var{{1e-4, -1e-4}, {-1e-4, 4e-4}};
};

std::string problem_data(const SmallCase& c, problem::Method method) {
  return reports::problem_data_text("data.txt", "Title line\n", "March 2007\n", c.num_eqns,
                                    c.num_meas, c.num_parms, 0, c.num_exps, c.num_out_points,
                                    c.meas_vars, 1e-8, 1e-6, 0.01, 1e-5, 1e-4, method);
}

// Only the pass and the covariance matrix vary between tests. var is separate from c so that a
// test can pass a degenerate matrix while the statistics table keeps its known values.
std::string final_results(const SmallCase& c, int pass, const Matrix& var) {
  return reports::final_results_text(pass, c.num_measurements, c.ssr, c.dof, c.variance, c.num_exps,
                                     c.num_eqns, c.num_meas, c.ti, c.init_vals, c.num_pts, c.time,
                                     c.meas_vars, c.yexp, c.calculated, c.num_parms, c.parameter,
                                     c.std_dev, c.percent_dev, c.lower_limit, c.upper_limit, var);
}

std::string equally_spaced(const SmallCase& c) {
  return reports::equally_spaced_text(c.num_exps, c.num_eqns, c.num_meas, c.num_out_points,
                                      c.meas_vars, c.ti, c.init_vals, c.num_pts, c.time, c.spaced);
}

// The text after the intercorrelation heading line.
std::string matrix_rows(const std::string& text) {
  const std::string heading =
      "Matrix of Parameter Intercorrelations: var[k][l]/(var[k][k]*var[l][l])^0.5\n";
  // A missing heading must be caught before the offset is used: npos + heading.size() wraps round
  // to a small number, and substr would then return unrelated text. The returned words make the
  // comparison fail with a readable reason.
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return "heading missing";
  // The heading includes its newline, so the result starts with the first matrix row. It runs to
  // the end of the block, hence callers use pass 2, which adds nothing after the matrix.
  return text.substr(at + heading.size());
}

TEST(ProblemData, SmallCaseWithEitherIntegrator) {
  const std::string common =
      "datafile= data.txt\n"
      "datatitle= Title line\n"
      "\n"
      "datadate= March 2007\n"
      "\n"
      "Problem data\n"
      "Number of system equations           = 3\n"
      "Number of measureable concentrations = 2\n"
      "Measurable variables= 2, 3\n"
      "Number of parameters                 = 2\n"
      "Number of control parameters         = 0\n"
      "Number of experiments                = 2\n"
      "Number of equally spaced points for final outputs= 4\n"
      "Absolute and relative tolerances for integrations by dverk\n"
      "5th/6th order Runge-Kutta method     = 1e-08, 1e-06\n"
      "Initial step size Runge-Kutta method = 0.01\n"
      "Fractional convergence criteria Newton-Ralphson   = 1e-05\n"
      "Fractional convergence criteria quasilinearization= 0.0001\n";
  const SmallCase c;
  EXPECT_EQ(problem_data(c, problem::Method::explicit_rk),
            common +
                "Verner's 5th/6th order explicit Runge-Kutta integration method is used\n"
                "\n\n");
  EXPECT_EQ(problem_data(c, problem::Method::stiff),
            common +
                "Stiffly accurate generalized Runge-Kutta integration method SGRK23 is used\n"
                "\n\n");
  EXPECT_EQ(problem_data(c, problem::Method::exact),
            common +
                "Exact integration by the eigen-decomposition of the rate matrix is used\n"
                "\n\n");
  EXPECT_EQ(reports::exact_tally_text(47, 3, 2, 5),
            "\nExact integration: 47 integrations, 3 of them for ill-conditioned eigenvectors and "
            "a negative rate constant or initial value (Pade matrix exponentials or the series on "
            "the state), 7 by exponentials of the shifted rate matrix (2 for "
            "ill-conditioned eigenvectors, 5 for concentrations below the rounding error of the "
            "eigenvectors)\n");
}

TEST(ProblemData, SingleMeasuredVariableHasNoComma) {
  const std::string text =
      reports::problem_data_text("d", "t\n", "d\n", 2, 1, 1, 0, 1, 11, IntVector{2}, 1e-8, 1e-6,
                                 0.01, 1e-5, 1e-5, problem::Method::explicit_rk);
  EXPECT_NE(text.find("\nMeasurable variables= 2\nNumber of parameters"), std::string::npos);
}

TEST(ExperimentalData, SmallCase) {
  const SmallCase c;
  // All printed indices count from 1: yexp[2][1][2] is experiment 2, point 1, second measured
  // variable, which is component 3. A blank line closes every experiment, and two more line breaks
  // close the block.
  EXPECT_EQ(reports::experimental_data_text(c.num_exps, c.num_eqns, c.num_meas, c.ti, c.init_vals,
                                            c.num_pts, c.time, c.yexp),
            "\n"
            "        time              experimental data\n"
            "ti[1]=0 init_vals[1][1]=1 init_vals[1][2]=0 init_vals[1][3]=0\n"
            "time[1][1]=1 yexp[1][1][1]=0.3 yexp[1][1][2]=0.1\n"
            "time[1][2]=2 yexp[1][2][1]=0.35 yexp[1][2][2]=0.25\n"
            "\n"
            "ti[2]=0.5 init_vals[2][1]=0.8 init_vals[2][2]=0.2 init_vals[2][3]=0\n"
            "time[2][1]=1.5 yexp[2][1][1]=0.4 yexp[2][1][2]=0.05\n"
            "\n\n");
}

// One component, one measured variable; the first experiment has no points.
TEST(ExperimentalData, OneComponentAndExperimentWithoutPoints) {
  const math::TimeTable time{Vector{}, Vector{0.5}};
  const math::MeasTable yexp{Matrix(0, 1), Matrix{{0.7}}};
  EXPECT_EQ(reports::experimental_data_text(2, 1, 1, Vector{0, 0.25}, Matrix{{1}, {2}},
                                            IntVector{0, 1}, time, yexp),
            "\n"
            "        time              experimental data\n"
            "ti[1]=0 init_vals[1][1]=1\n"
            "\n"
            "ti[2]=0.25 init_vals[2][1]=2\n"
            "time[2][1]=0.5 yexp[2][1][1]=0.7\n"
            "\n\n");
}

TEST(Network, SmallCaseAndNoReactions) {
  const SmallCase c;
  EXPECT_EQ(reports::network_text(c.num_parms, c.reactant, c.product, c.parameter),
            "First order reaction network definition and initial estimates of parameters\n"
            "Rate constant[1] for component 1 reacting to component 2 =0.5\n"
            "Rate constant[2] for component 2 reacting to component 3 =0.25\n"
            "\n");
  // With no reactions the heading and the closing blank line remain.
  EXPECT_EQ(reports::network_text(0, IntVector{}, IntVector{}, Vector{}),
            "First order reaction network definition and initial estimates of parameters\n"
            "\n");
}

TEST(InitialIntegration, SmallCaseWritesEveryComponent) {
  const SmallCase c;
  // This block ignores meas_vars and prints all N concentrations, so component 1 appears here
  // (0.6) although the final results leave it out.
  EXPECT_EQ(reports::initial_integration_text(c.num_exps, c.num_eqns, c.num_pts, c.time, c.initial),
            "Integration of system equations with inital guesses\n"
            "dataset, point No., time, values\n"
            "1, 1, 1, 0.6, 0.3, 0.1\n"
            "1, 2, 2, 0.37, 0.38, 0.25\n"
            "2, 1, 1.5, 0.48, 0.42, 0.1\n");
}

TEST(InitialIntegration, OneComponentAndExperimentWithoutPoints) {
  const math::TimeTable time{Vector{}, Vector{0.5}};
  const odeverc::Solutions solutions{Matrix(0, 1), Matrix{{0.7}}};
  EXPECT_EQ(reports::initial_integration_text(2, 1, IntVector{0, 1}, time, solutions),
            "Integration of system equations with inital guesses\n"
            "dataset, point No., time, values\n"
            "2, 1, 0.5, 0.7\n");
}

// Everything of the final-results block before the weighting label of the pass.
const std::string kFinalHead =
    "\n"
    "number of measurements =3\n"
    "residual sum of squares=0.0009\n"
    "degrees of freedom     =4\n"
    "variance               =0.000225\n"
    "\n"
    "Final Results from Parameter Estimation in Ordinary Differential\n"
    "Equations by Quasilinearization\n"
    "\n"
    "Experimental Data\n"
    "Dataset No 1\n"
    "   0             0             0             0  "
    "\n   1             1           0.3           0.1  "
    "\n   2             2          0.35          0.25  "
    "\n"
    "Dataset No 2\n"
    "   0           0.5           0.2             0  "
    "\n   1           1.5           0.4          0.05  "
    "\n"
    "\n"
    "Calculated Best Solutions\n"
    "Dataset    1\n"
    "\n"
    "   0             0             0             0\n"
    "   1,             1,         0.31,         0.09\n"
    "   2,             2,         0.36,         0.27\n"
    "Dataset    2\n"
    "\n"
    "   0           0.5           0.2             0\n"
    "   1,           1.5,         0.41,         0.06\n"
    "\n"
    "Residual Errors: data values minus calculated values\n"
    "\n   1             1         -0.01          0.01  "
    "\n   2             2         -0.01         -0.02  "
    "\n   1           1.5         -0.01         -0.01  "
    "\n"
    "\n"
    "Statistics are calculated using unit weighting factors in both cases\n";

// Everything after the weighting label, up to the last matrix row.
const std::string kFinalTail =
    "\n"
    "Final Parameters and Statistics\n"
    "                                                             95% Confidence Interval\n"
    "                            standard      percent of           lower           upper\n"
    "   k       parameter       deviation       parameter           limit           limit\n"
    "   1             0.5            0.01               2          0.4804          0.5196\n"
    "   2            0.25            0.02               8          0.2108          0.2892\n"
    "\n"
    "Matrix of Parameter Intercorrelations: var[k][l]/(var[k][k]*var[l][l])^0.5\n"
    "            1 \n"
    "         -0.5             1 \n";

TEST(FinalResults, PassOneWithTwoBlankLinesAfterTheMatrix) {
  const SmallCase c;
  // The two passes differ in two places only: the weighting label and the two line breaks that
  // pass 1 adds after the matrix. Head and tail are shared, so a layout change in either shows up
  // in both tests.
  EXPECT_EQ(final_results(c, 1, c.var),
            kFinalHead + "Output of fitting results using weighting factors = 1/ymeas^2\n" +
                kFinalTail + "\n\n");
}

TEST(FinalResults, PassTwoEndsWithTheMatrix) {
  const SmallCase c;
  EXPECT_EQ(final_results(c, 2, c.var),
            kFinalHead + "Output of fitting results using unit weighting factors\n" + kFinalTail);
}

TEST(FinalResults, SingleRateConstantMatrixIsOne) {
  const math::TimeTable time{Vector{1}};
  const math::MeasTable yexp{Matrix{{0.39}}};
  const odeverc::Solutions calculated{Matrix{{0.6, 0.4, -0.3, 0.3}}};
  const std::string text = reports::final_results_text(
      2, 1, 1e-4, 1, 1e-4, 1, 2, 1, Vector{0}, Matrix{{1, 0}}, IntVector{1}, time, IntVector{2},
      yexp, calculated, 1, Vector{0.5}, Vector{0.1}, Vector{20}, Vector{0.304}, Vector{0.696},
      Matrix{{0.01}});
  EXPECT_EQ(matrix_rows(text), "            1 \n");
  EXPECT_NE(text.find("   1,             1,          0.4\n"), std::string::npos);
}

// Variances that multiply to 0, or are not finite, give the placeholder in
// the same 13-character field; the other entries are unaffected.
TEST(FinalResults, UndefinedIntercorrelationPlaceholder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Only the lower triangle is printed, so row k has k entries. An undefined variance spoils its
  // own diagonal entry and the entries it shares with other parameters: a bad first variance
  // leaves [2][2] at 1, a bad second one leaves [1][1] at 1. The last two cases rule out
  // multiplying the variances directly: 1e-170 squared is 0 in a double and 1e170 squared is
  // infinite, yet 5e-171 / 1e-170 = 0.5 is well defined. With a negative variance the numerator
  // keeps its sign, so -1e-4 / 1e-4 gives -1.
  const struct {
    const char* name;
    Matrix var;
    const char* rows;
  } cases[] = {
      {"zero variance", Matrix{{0, 0}, {0, 4e-4}},
       "    undefined \n    undefined             1 \n"},
      {"zero variance, nonzero covariance", Matrix{{0, 1e-4}, {1e-4, 4e-4}},
       "    undefined \n    undefined             1 \n"},
      {"variance not a number", Matrix{{nan, 0}, {0, 4e-4}},
       "    undefined \n    undefined             1 \n"},
      {"infinite variance", Matrix{{1e-4, 0}, {0, inf}},
       "            1 \n    undefined     undefined \n"},
      {"negative variance uses its magnitude", Matrix{{-1e-4, 1e-4}, {1e-4, 4e-4}},
       "           -1 \n          0.5             1 \n"},
      {"variances whose product underflows", Matrix{{1e-170, 5e-171}, {5e-171, 1e-170}},
       "            1 \n          0.5             1 \n"},
      {"variances whose product overflows", Matrix{{1e170, 5e169}, {5e169, 1e170}},
       "            1 \n          0.5             1 \n"},
  };
  const SmallCase c;
  for (const auto& x : cases) {
    SCOPED_TRACE(x.name);
    EXPECT_EQ(matrix_rows(final_results(c, 2, x.var)), x.rows);
  }
}

TEST(EquallySpaced, SmallCaseWithNonzeroInitialTime) {
  const SmallCase c;
  // The step is (last time - ti) / 4, and point 0 is the initial state: experiment 1 runs from 0
  // to 2 in steps of 0.5, experiment 2 from 0.5 to 1.5 in steps of 0.25. Dividing the last time
  // alone would give 0.375 for experiment 2. Rows from spaced have commas after their fields; row
  // 0 has none.
  EXPECT_EQ(equally_spaced(c),
            "\n"
            "Equally spaced output\n"
            "Dataset    1\n"
            "\n"
            "   0             0             0             0\n"
            "   1,           0.5,          0.1,         0.02\n"
            "   2,             1,          0.2,         0.05\n"
            "   3,           1.5,          0.3,          0.1\n"
            "   4,             2,         0.35,         0.25\n"
            "Dataset    2\n"
            "\n"
            "   0           0.5           0.2             0\n"
            "   1,          0.75,         0.25,         0.01\n"
            "   2,             1,          0.3,         0.02\n"
            "   3,          1.25,         0.35,         0.03\n"
            "   4,           1.5,          0.4,         0.05\n"
            "\n\n\n");
}

TEST(AppendBlock, ReportsAppendTheirBlocksInOrder) {
  const testing_support::ScopedTempDir dir;
  const SmallCase c;
  const std::string results = "results.txt";
  testing_support::write_file(results, "banner\n");
  problem::Problem p;
  p.datafile = "data.txt";
  p.datatitle = "Title line\n";
  p.datadate = "March 2007\n";
  p.abs_tol = 1e-8;
  p.rel_tol = 1e-6;
  p.h_init = 0.01;
  p.conv_nr = 1e-5;
  p.conv_ql = 1e-4;
  p.num_out_points = c.num_out_points;
  p.num_eqns = c.num_eqns;
  p.num_parms = c.num_parms;
  p.reactant = c.reactant;
  p.product = c.product;
  p.num_exps = c.num_exps;
  p.num_meas = c.num_meas;
  p.meas_vars = c.meas_vars;
  p.num_pts = c.num_pts;
  p.ti = c.ti;
  p.init_vals = c.init_vals;
  p.time = c.time;
  p.yexp = c.yexp;
  p.parameter = c.parameter;
  reports::FitStatistics s;
  s.num_measurements = c.num_measurements;
  s.ssr = c.ssr;
  s.dof = c.dof;
  s.variance = c.variance;
  s.std_dev = c.std_dev;
  s.percent_dev = c.percent_dev;
  s.lower_limit = c.lower_limit;
  s.upper_limit = c.upper_limit;
  s.var = c.var;
  reports::report_problem_data(results, p, problem::Method::stiff);
  reports::report_experimental_data(results, p, p);
  reports::report_network(results, c.num_parms, c.reactant, c.product, c.parameter);
  reports::report_initial_integration(results, c.num_exps, c.num_eqns, c.num_pts, c.time,
                                      c.initial);
  reports::report_final_results(results, 1, s, p, p, c.calculated, p.parameter);
  reports::report_equally_spaced(results, p, p, p.num_out_points, c.spaced);
  const std::string expected =
      "banner\n" + problem_data(c, problem::Method::stiff) +
      reports::experimental_data_text(c.num_exps, c.num_eqns, c.num_meas, c.ti, c.init_vals,
                                      c.num_pts, c.time, c.yexp) +
      reports::network_text(c.num_parms, c.reactant, c.product, c.parameter) +
      reports::initial_integration_text(c.num_exps, c.num_eqns, c.num_pts, c.time, c.initial) +
      final_results(c, 1, c.var) + equally_spaced(c);
  EXPECT_EQ(testing_support::read_file(results), expected);
}

}  // namespace
