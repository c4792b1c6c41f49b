// Fit statistics against hand arithmetic.
#include "estimation/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LUdcmp/lu.h"
#include "odeverc/integrate.h"
#include "platform/fatal.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"
#include "support/test_support.h"

namespace {

using testing_support::expect_close;

// Checks compute_statistics and first_non_finite against numbers worked out by hand or recomputed
// in the test. OneRate holds the smallest case, and its compute hands those tables on so that a
// test can vary the rate constant, the weights or the measured values. A larger synthetic case
// checks the covariance matrix through a matrix identity, and a death test covers a fit with no
// degrees of freedom. The tolerance is about 45 times the double epsilon, enough for the rounding
// of a few operations.
constexpr double kRelTol = 1e-14;

// N = 2, P = 1, component 2 measured; layout c1, c2, S(1), S(2).
// Residuals 0.2 and 0.3, sensitivities 0.5 and 2.0.
struct OneRate {
  math::IntVector num_pts{2};
  math::IntVector meas_vars{2};
  math::MeasTable yexp{math::Matrix{{0.5}, {1.1}}};
  math::MeasTable wf{math::Matrix{{4.0}, {0.25}}};
  // The sensitivity of component c to rate constant k sits in column num_eqns + (c - 1) *
  // num_parms + k, here 2 + 1 * 1 + 1 = 4. Component 1 is not measured, so the 9s in column 3 must
  // not enter; if they did, the variance of the rate constant would come out far too small.
  odeverc::Solutions yv{math::Matrix{{0.7, 0.3, 9, 0.5}, {0.2, 0.8, 9, 2.0}}};

  estimation::Statistics compute(double k, const math::MeasTable& weights) const {
    return estimation::compute_statistics(math::Vector{k}, yv, yexp, weights, weights, 1, 1,
                                          num_pts, meas_vars, 2, 1);
  }
};

TEST(Statistics, HandArithmeticOneRateConstant) {
  const OneRate c;
  const estimation::Statistics s = c.compute(0.7, c.wf);
  expect_close(0.04 + 0.09, s.ssr, kRelTol);
  EXPECT_EQ(s.num_measurements, 2);
  EXPECT_EQ(s.dof, 1);
  expect_close(0.13, s.variance, kRelTol);
  // One rate constant reduces the covariance to variance / sum of squared sensitivities: 0.5^2 +
  // 2.0^2 = 4.25, so 0.13 / 4.25 is about 0.0306. The variance itself is 0.13 / 1, as two values
  // less one rate constant leave one degree of freedom.
  const double var = 0.13 / (0.25 + 4.0);
  expect_close(var, s.var(1, 1), kRelTol);
  const double sd = std::sqrt(var);
  expect_close(sd, s.std_dev(1), kRelTol);
  expect_close(100.0 * sd / 0.7, s.percent_dev(1), kRelTol);
  expect_close(0.7 - 1.96 * sd, s.lower_limit(1), kRelTol);
  expect_close(0.7 + 1.96 * sd, s.upper_limit(1), kRelTol);

  // No weight enters: other weighting factors give the same bits.
  const math::MeasTable unit{math::Matrix{{1.0}, {1.0}}};
  const estimation::Statistics u = c.compute(0.7, unit);
  EXPECT_EQ(u.var, s.var);
  EXPECT_EQ(u.std_dev, s.std_dev);

  // A negative rate constant keeps its sign in the percentage; a zero one
  // has percentage 0 and limits at ±1.96 sd.
  EXPECT_LT(c.compute(-0.7, c.wf).percent_dev(1), 0.0);
  // Dividing by this rate constant would give inf, so the percentage needs a case of its own.
  const estimation::Statistics z = c.compute(0.0, c.wf);
  EXPECT_EQ(z.percent_dev(1), 0.0);
  EXPECT_EQ(z.lower_limit(1), -1.96 * z.std_dev(1));
  EXPECT_EQ(z.upper_limit(1), 1.96 * z.std_dev(1));
}

TEST(Statistics, ExactFitHasZeroSpread) {
  OneRate c;
  // These are the same literals as in column 2 of yv, so the residuals are exactly zero and the
  // checks can ask for equality instead of a tolerance.
  c.yexp = math::MeasTable{math::Matrix{{0.3}, {0.8}}};
  const estimation::Statistics s = c.compute(0.7, c.wf);
  EXPECT_EQ(s.ssr, 0.0);
  EXPECT_EQ(s.variance, 0.0);
  EXPECT_EQ(s.std_dev(1), 0.0);
  EXPECT_EQ(s.percent_dev(1), 0.0);
  EXPECT_EQ(s.lower_limit(1), 0.7);
  EXPECT_EQ(s.upper_limit(1), 0.7);
}

TEST(Statistics, DegreesOfFreedomAndCovarianceOfThreeRateConstants) {
  // Experiments of 5 and 7 points, components 1 and 2 measured, P = 3:
  // 12 points, 24 measured values, 21 degrees of freedom.
  const int num_eqns = 2;
  const int num_parms = 3;
  const math::IntVector num_pts{5, 7};
  const math::IntVector meas_vars{1, 2};
  math::MeasTable yexp(2);
  odeverc::Solutions yv(2);
  for (int e = 1; e <= 2; ++e) {
    yexp(e) = math::Matrix(num_pts(e), 2);
    yv(e) = math::Matrix(num_pts(e), num_eqns * (num_parms + 1));
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int i = 1; i <= yv(e).cols(); ++i)
        yv(e)(j, i) = std::sin(1.3 * e + 0.7 * j * j + 2.1 * i * i + 0.37 * i * j);
      // Column l of yv is the component measured as l because meas_vars is {1, 2}. The small
      // cosine term keeps the residuals, and with them the variance, away from zero.
      for (int l = 1; l <= 2; ++l) yexp(e)(j, l) = yv(e)(j, l) + 0.01 * std::cos(j + 3.0 * l);
    }
  }
  const estimation::Statistics s =
      estimation::compute_statistics(math::Vector{0.1, 0.2, 0.3}, yv, yexp, yexp, yexp, 2, 2,
                                     num_pts, meas_vars, num_eqns, num_parms);
  // This counts points, 5 + 7, while the degrees of freedom count measured values: 12 * 2 - 3 =
  // 21.
  EXPECT_EQ(s.num_measurements, 12);
  EXPECT_EQ(s.dof, 21);
  expect_close(s.ssr / 21.0, s.variance, kRelTol);

  // var · A = variance · I, with A the unweighted sensitivity cross products.
  math::Matrix a(num_parms, num_parms);
  for (int e = 1; e <= 2; ++e)
    for (int j = 1; j <= num_pts(e); ++j)
      for (int l = 1; l <= 2; ++l)
        for (int k = 1; k <= num_parms; ++k)
          for (int m = 1; m <= num_parms; ++m)
            a(k, m) += yv(e)(j, num_eqns + (meas_vars(l) - 1) * num_parms + k) *
                       yv(e)(j, num_eqns + (meas_vars(l) - 1) * num_parms + m);
  for (int k = 1; k <= num_parms; ++k) {
    for (int m = 1; m <= num_parms; ++m) {
      double sum = 0.0;
      for (int i = 1; i <= num_parms; ++i) sum += s.var(k, i) * a(i, m);
      // Multiplying back avoids a second matrix inversion in the test. The tolerance scales with
      // the variance because the entries of the product do, and it is wider than kRelTol since
      // inverting a 3 by 3 matrix magnifies rounding.
      EXPECT_NEAR(k == m ? s.variance : 0.0, sum, 1e-10 * s.variance) << k << "," << m;
    }
    EXPECT_EQ(s.std_dev(k), std::sqrt(std::fabs(s.var(k, k))));
  }
}

TEST(StatisticsDeathTest, NoDegreesOfFreedomIsFatal) {
  testing_support::ScopedTempDir dir;
  testing_support::ConsoleCapture console("");
  const OneRate c;
  // Two measured values and two rate constants: dof = 0.
  const odeverc::Solutions yv{math::Matrix{{0.7, 0.3, 9, 9, 0.5, 1.0}, {0.2, 0.8, 9, 9, 2.0, 3.0}}};
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] {
                estimation::compute_statistics(math::Vector{1.0, 2.0}, yv, c.yexp, c.wf, c.wf, 1, 1,
                                               c.num_pts, c.meas_vars, 2, 2);
              }),
              ::testing::ExitedWithCode(1), "");
  const std::string err = testing_support::read_file(platform::kErrorFileName);
  EXPECT_NE(err.find("0 degrees of freedom"), std::string::npos) << err;
}

// A pass whose report would show inf or nan ends the run instead; the value
// named is the first the report would write.
TEST(FirstNonFinite, NamesTheFirstValueTheReportWouldShowAsInfOrNan) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const OneRate f;
  const math::Vector k{1.5};
  const estimation::Statistics good = f.compute(1.5, f.wf);
  EXPECT_EQ(estimation::first_non_finite(good, k, f.yv, 1, 1, f.num_pts, f.meas_vars), "");

  // Two values are spoiled at once, so the expected name also fixes the order: std_dev comes
  // before upper_limit.
  estimation::Statistics s = good;
  s.std_dev(1) = kNan;
  s.upper_limit(1) = kInf;
  EXPECT_EQ(estimation::first_non_finite(s, k, f.yv, 1, 1, f.num_pts, f.meas_vars),
            "std_dev[1] = nan");
  // std_dev is still nan here, which shows that the variance is looked at earlier.
  s.variance = kInf;
  EXPECT_EQ(estimation::first_non_finite(s, k, f.yv, 1, 1, f.num_pts, f.meas_vars),
            "variance = inf");
  odeverc::Solutions yv = f.yv;
  // The statistics are finite this time, so the search has to go on into the calculated values to
  // find this one.
  yv(1)(2, 2) = -kInf;
  EXPECT_EQ(estimation::first_non_finite(good, k, yv, 1, 1, f.num_pts, f.meas_vars),
            "the calculated value of experiment 1, point 2, component 2 = -inf");
}

}  // namespace
