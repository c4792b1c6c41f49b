// The estimation driver run end to end on problems filled in directly: the
// fitted rate constants against roots and closed forms found independently,
// the iteration-limit paths and the fatal path of a singular system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "estimation/estimation.h"
#include "model/model.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/fatal.h"
#include "problem/problem.h"
#include "support/test_support.h"

namespace {

using testing_support::ConsoleCapture;
using testing_support::read_file;
using testing_support::ScopedTempDir;

constexpr const char* kResults = "results.txt";

// Number of non-overlapping occurrences of `what` in `text`.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// One row of the final-parameters table of a pass.
struct FinalRow {
  double parameter = 0.0;
  double std_dev = 0.0;
};

// The final-parameters tables of both passes, in file order: rows(pass)(k).
std::vector<std::vector<FinalRow>> final_rows(const std::string& text, int num_parms) {
  std::vector<std::vector<FinalRow>> passes;
  const std::string heading =
      "   k       parameter       deviation       parameter           limit"
      "           limit\n";
  for (std::size_t at = text.find(heading); at != std::string::npos;
       at = text.find(heading, at + 1)) {
    std::size_t line = at + heading.size();
    std::vector<FinalRow> rows;
    for (int k = 1; k <= num_parms; ++k) {
      int index = 0;
      FinalRow row;
      double pct = 0.0;
      const int got = std::sscanf(text.c_str() + line, "%d %lg %lg %lg", &index, &row.parameter,
                                  &row.std_dev, &pct);
      EXPECT_EQ(got, 4);
      EXPECT_EQ(index, k);
      rows.push_back(row);
      line = text.find('\n', line) + 1;
    }
    passes.push_back(rows);
  }
  return passes;
}

// The root of g in [a, b] by bisection; g(a) and g(b) must differ in sign.
double bisect(const std::function<double(double)>& g, double a, double b) {
  double ga = g(a);
  EXPECT_LT(ga * g(b), 0.0) << "no sign change in [" << a << ", " << b << "]";
  for (int i = 0; i < 200 && b - a > 1e-15 * b; ++i) {
    const double mid = 0.5 * (a + b);
    const double gm = g(mid);
    if ((gm < 0.0) == (ga < 0.0)) {
      a = mid;
      ga = gm;
    } else {
      b = mid;
    }
  }
  return 0.5 * (a + b);
}

// A problem record with the given shape; data and weights follow.
problem::Problem make_problem(int num_eqns,
                              const std::vector<int>& meas_vars,
                              const std::vector<std::vector<double>>& reactions,
                              double conv) {
  problem::Problem p;
  p.datafile = "data.txt";
  p.datatitle = "driver test\n";
  p.datadate = "today\n";
  p.abs_tol = 1e-10;
  p.rel_tol = 1e-8;
  p.h_init = 0.01;
  p.conv_nr = conv;
  p.conv_ql = conv;
  p.num_eqns = num_eqns;
  p.num_meas = static_cast<int>(meas_vars.size());
  p.num_parms = static_cast<int>(reactions.size());
  p.num_out_points = 5;
  p.meas_vars = math::IntVector(p.num_meas);
  for (int l = 1; l <= p.num_meas; ++l) p.meas_vars(l) = meas_vars[static_cast<std::size_t>(l - 1)];
  p.reactant = math::IntVector(p.num_parms);
  p.product = math::IntVector(p.num_parms);
  p.parameter = math::Vector(p.num_parms);
  for (int i = 1; i <= p.num_parms; ++i) {
    const std::vector<double>& r = reactions[static_cast<std::size_t>(i - 1)];
    p.reactant(i) = static_cast<int>(r[0]);
    p.product(i) = static_cast<int>(r[1]);
    p.parameter(i) = r[2];
  }
  return p;
}

// Adds an experiment starting at 0 with yexp(j, l) = model(t_j, l) and the
// reader's weighting factors 1/y² (1 for a measured 0).
void add_experiment(problem::Problem& p,
                    const std::vector<double>& init,
                    const std::vector<double>& times,
                    const std::function<double(double, int)>& measured) {
  const int e = p.num_exps + 1;
  const int n = static_cast<int>(times.size());
  p.num_exps = e;
  p.num_pts.push_back(n);
  p.ti.push_back(0.0);
  math::Matrix init_vals(e, p.num_eqns);
  for (int i = 1; i < e; ++i)
    for (int c = 1; c <= p.num_eqns; ++c) init_vals(i, c) = p.init_vals(i, c);
  for (int c = 1; c <= p.num_eqns; ++c) init_vals(e, c) = init[static_cast<std::size_t>(c - 1)];
  p.init_vals = init_vals;
  math::Vector t(n);
  math::Matrix y(n, p.num_meas);
  math::Matrix w(n, p.num_meas);
  for (int j = 1; j <= n; ++j) {
    t(j) = times[static_cast<std::size_t>(j - 1)];
    for (int l = 1; l <= p.num_meas; ++l) {
      y(j, l) = measured(t(j), l);
      w(j, l) = y(j, l) == 0.0 ? 1.0 : 1.0 / (y(j, l) * y(j, l));
    }
  }
  p.time.push_back(t);
  p.yexp.push_back(y);
  p.wf.push_back(w);
}

// Runs the driver in a child process with `answer` to the integrator
// question; returns the results file.
std::string run_driver(const problem::Problem& fitted,
                       const std::string& answer,
                       int expected_status) {
  testing_support::write_file(kResults, "");
  ConsoleCapture console(answer + "\n\n");
  problem::Problem p = fitted;
  odeverc::verner = odeverc::build_verner();
  odeverc::sgrk23 = odeverc::build_sgrk23();
  model::look_up_handles();
  EXPECT_EXIT(
      testing_support::exit_as_entry_point([&] { estimation::estimate_parameters(p, kResults); }),
      ::testing::ExitedWithCode(expected_status), "");
  return read_file(kResults);
}

// Measured component 2 of 1 -> 2 at t = 1 .. 4: the shipped example, and a
// scattered set whose residuals are large enough against 1 + y² that the
// damped stationary point and the plain least-squares optimum differ by
// 1e-3 .. 3e-3 relative.
const std::vector<double> kExampleData{0.39, 0.63, 0.78, 0.86};
const std::vector<double> kScatteredData{0.25, 0.75, 0.70, 0.97};

// One reaction 1 -> 2 from (1, 0), initial estimate 0.5.
problem::Problem one_reaction(double conv, const std::vector<double>& y = kExampleData) {
  problem::Problem p = make_problem(2, {2}, {{1, 2, 0.5}}, conv);
  add_experiment(p, {1.0, 0.0}, {1, 2, 3, 4},
                 [&](double t, int) { return y[static_cast<std::size_t>(t) - 1]; });
  return p;
}

// Σ w·f(r)·r·S at k with y2 = 1 - exp(-k t), S = t exp(-k t): zero at the
// point where the damped searches come to rest.
double stationarity(double k, const std::vector<double>& ys, bool relative_weights) {
  double sum = 0.0;
  for (int j = 1; j <= 4; ++j) {
    const double t = j;
    const double y = ys[static_cast<std::size_t>(j - 1)];
    const double model = 1.0 - std::exp(-k * t);
    const double s = t * std::exp(-k * t);
    const double r = y - model;
    const double w = relative_weights ? 1.0 / (y * y) : 1.0;
    const double f = (1.0 + y * y) / (1.0 + y * y + r * r);
    sum += w * f * r * s;
  }
  return sum;
}

class EstimationDriverTest : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedTempDir dir_;
};

TEST_P(EstimationDriverTest, OneReactionMatchesTheDampedStationaryPoint) {
  for (const std::vector<double>* data : {&kExampleData, &kScatteredData}) {
    SCOPED_TRACE(data == &kExampleData ? "example data" : "scattered data");
    const std::vector<double>& ys = *data;
    const std::string text = run_driver(one_reaction(1e-5, ys), GetParam(), 0);
    const auto rows = final_rows(text, 1);
    ASSERT_EQ(rows.size(), 2u) << text;
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      const double k = bisect([&](double x) { return stationarity(x, ys, pass == 1); }, 0.05, 2.0);
      const FinalRow& row = rows[static_cast<std::size_t>(pass - 1)][0];
      EXPECT_NEAR(row.parameter, k, 1e-5 * k);

      double ssr = 0.0;
      double sum_s2 = 0.0;
      for (int j = 1; j <= 4; ++j) {
        const double r = ys[static_cast<std::size_t>(j - 1)] - (1.0 - std::exp(-k * j));
        const double s = j * std::exp(-k * j);
        ssr += r * r;
        sum_s2 += s * s;
      }
      const double sd = std::sqrt(ssr / 3.0 / sum_s2);
      EXPECT_NEAR(row.std_dev, sd, 1e-4 * sd);
    }
  }
}

TEST_P(EstimationDriverTest, OneReactionWritesTheSearchesInOrder) {
  const std::string text = run_driver(one_reaction(1e-5), GetParam(), 0);
  // The pass and search headings, in order.
  const std::vector<std::string> order{
      "\n\nNewton-Ralphson iterative convergence procedureIterative convergence using wf=1/y^2\n",
      "Iterative quasilinearization convergence procedure\n"
      "Quasilinearization convergence with weighting factors=1/y^2\n",
      "Output of fitting results using weighting factors = 1/ymeas^2\n",
      "\nEqually spaced output\n",
      "Iterative convergence using wf=1\n",
      "Iterative quasilinearization convergence procedure\n"
      "Quasilinearization convergence with unit weighting factors\n",
      "Output of fitting results using unit weighting factors\n",
      "\nEqually spaced output\n"};
  std::size_t at = 0;
  for (const std::string& s : order) {
    const std::size_t found = text.find(s, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << s;
    at = found + s.size();
  }
  EXPECT_EQ(count(text, "Convergence was not obtained"), 0);
  EXPECT_EQ(count(text, std::string(GetParam()) == "1" ? "method SGRK23 is used\n"
                                                       : "explicit Runge-Kutta integration"),
            1);
}

TEST_P(EstimationDriverTest, ConsecutiveNetworkRecoversTheRateConstants) {
  const double k1 = 0.8;
  const double k2 = 0.3;
  // 1 -> 2 -> 3 from (a, b, 0): c2 = b e^{-k2 t} + a k1/(k2-k1) (e^{-k1 t} - e^{-k2 t}).
  auto closed_form = [&](double a, double b) {
    return [=](double t, int l) {
      const double c1 = a * std::exp(-k1 * t);
      const double c2 =
          b * std::exp(-k2 * t) + a * k1 / (k2 - k1) * (std::exp(-k1 * t) - std::exp(-k2 * t));
      return l == 1 ? c2 : (a + b) - c1 - c2;
    };
  };
  problem::Problem p = make_problem(3, {2, 3}, {{1, 2, 0.5}, {2, 3, 0.2}}, 1e-7);
  add_experiment(p, {1.0, 0.0, 0.0}, {0.5, 1, 1.5, 2, 3, 4, 6, 8, 10}, closed_form(1.0, 0.0));
  add_experiment(p, {0.6, 0.4, 0.0}, {1, 2, 3, 5, 7, 9}, closed_form(0.6, 0.4));
  const std::string text = run_driver(p, GetParam(), 0);
  const auto rows = final_rows(text, 2);
  ASSERT_EQ(rows.size(), 2u) << text;
  for (const auto& pass : rows) {
    EXPECT_NEAR(pass[0].parameter, k1, 1e-5 * k1);
    EXPECT_NEAR(pass[1].parameter, k2, 1e-5 * k2);
  }
}

std::string integrator_name(const ::testing::TestParamInfo<const char*>& param_info) {
  return std::string(param_info.param) == "0" ? "Explicit" : "Stiff";
}

INSTANTIATE_TEST_SUITE_P(Integrators,
                         EstimationDriverTest,
                         ::testing::Values("0", "1"),
                         integrator_name);

TEST(DriverLimits, UnreachableCriterionRunsEverySearchToItsLimit) {
  ScopedTempDir dir;
  const std::string text = run_driver(one_reaction(-1.0), "0", 0);
  EXPECT_EQ(count(text, "Output parameter search vector\n"), 200);
  EXPECT_EQ(count(text, "new parameter estimate[1]= "), 100);
  EXPECT_EQ(count(text, "\nConvergence was not obtained in 100 iterations\n"), 2);
  EXPECT_EQ(count(text, "Convergence was not obtained in 50 iterations\n\n"), 2);
  // Each failure line closes its search: the next heading follows directly.
  EXPECT_EQ(count(text,
                  "\nConvergence was not obtained in 100 iterations\n"
                  "Iterative quasilinearization convergence procedure\n"),
            2);
  EXPECT_EQ(count(text, "Output of fitting results using"), 2);
}

TEST(DriverLimits, FirstIterationWithinTheCriterionConverges) {
  ScopedTempDir dir;
  // A criterion no change can exceed: every search stops after one iteration.
  // The answer 0.5 is truncated to 0: the explicit integrator.
  const std::string text = run_driver(one_reaction(1e30), "0.5", 0);
  EXPECT_NE(text.find("Verner's 5th/6th order explicit Runge-Kutta integration method is used\n"),
            std::string::npos);
  EXPECT_EQ(count(text, "Output parameter search vector\n"), 2);
  EXPECT_EQ(count(text, "new parameter estimate[1]= "), 2);
  EXPECT_EQ(count(text, "Convergence was not obtained"), 0);
}

TEST(DriverDeathTest, SingularNormalEquationsEndTheRunAndKeepTheFile) {
  ScopedTempDir dir;
  // Component 3 starts at 0 and nothing forms it, so no measured value is
  // sensitive to the rate constant of 3 -> 2: a zero row, a zero pivot.
  problem::Problem p = make_problem(3, {2}, {{1, 2, 0.5}, {3, 2, 0.2}}, 1e-6);
  add_experiment(p, {1.0, 0.0, 0.0}, {1, 2, 3, 4},
                 [](double t, int) { return 1.0 - std::exp(-0.6 * t); });
  const std::string text = run_driver(p, "0", 1);
  // The bare "attempt to divide by 0" used to leave its cause to be guessed.
  EXPECT_EQ(read_file(platform::kErrorFileName),
            "attempt to divide by 0 while solving the normal equations of the Newton-Raphson "
            "search (pass 1, iteration 1); likely causes: a rate constant that the data cannot "
            "determine, or all measurement times at the initial time\n");
  const std::string tail =
      "\n\nNewton-Ralphson iterative convergence procedureIterative convergence using wf=1/y^2\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("Integration of system equations with inital guesses\n"), std::string::npos);
}

TEST(DriverDeathTest, DivergedRateConstantEndsTheRunNamingTheSearch) {
  ScopedTempDir dir;
  // The weighting factor 1/y² of a measured 1e-170 overflows to inf, so the
  // first Newton-Raphson step is not a number.
  problem::Problem p = make_problem(2, {2}, {{1, 2, 0.5}}, 1e-5);
  const std::vector<double> y{1e-170, 0.63, 0.78, 0.86};
  add_experiment(p, {1.0, 0.0}, {1, 2, 3, 4},
                 [&](double t, int) { return y[static_cast<std::size_t>(t) - 1]; });
  const std::string text = run_driver(p, "0", 1);
  const std::string err = read_file(platform::kErrorFileName);
  EXPECT_NE(err.find("Newton-Raphson search, pass 1, iteration 1: rate constant 1"),
            std::string::npos)
      << err;
  // The progress group of that iteration, which would show the value that is
  // not a number, is not written: "nan" never reaches the results file.
  EXPECT_EQ(count(text, "Output parameter search vector\n"), 0);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  const std::string tail = "Iterative convergence using wf=1/y^2\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
