// Normal equations, residual factors, updates and the convergence test,
// checked against sums worked out by hand on tiny data sets.
#include "estimation/normal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "odeverc/integrate.h"
#include "platform/console.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"

namespace {

using estimation::NormalKind;
using testing_support::expect_close;

// clip_mult forms products through logarithms, so a product is within a few
// ulps of the plain one; sums of two or three terms stay within this.
constexpr double kRelTol = 1e-14;

// One experiment, two measurement points, N = 2 components, P = 2 rate
// constants, component 2 measured. Entries 3 and 4 (the sensitivities of the
// unmeasured component 1) hold 9 so that a wrong offset shows.
struct TinyCase {
  int num_eqns = 2;
  int num_parms = 2;
  int num_exps = 1;
  int num_meas = 1;
  math::IntVector num_pts{2};
  math::IntVector meas_vars{2};
  math::MeasTable yexp{math::Matrix{{0.5}, {1.0}}};
  math::MeasTable wf{math::Matrix{{4.0}, {1.0}}};
  // Variational layout: c1, c2, S(1,1), S(1,2), S(2,1), S(2,2).
  odeverc::Solutions variational{
      math::Matrix{{0.7, 0.3, 9, 9, 0.5, -0.25}, {0.2, 0.8, 9, 9, 2.0, 1.0}}};
  // Residuals 0.2 at both points: factor (1 + y²) / (1 + y² + 0.04).
  double f1 = 1.25 / (1.25 + 0.04);
  double f2 = 2.0 / (2.0 + 0.04);
};

TEST(ResidualFactors, HandValuesAndExactFit) {
  const TinyCase c;
  const math::MeasTable f = estimation::residual_factors(c.yexp, c.variational, c.num_exps,
                                                         c.num_meas, c.num_pts, c.meas_vars);
  ASSERT_EQ(f.size(), 1);
  ASSERT_EQ(f(1).rows(), 2);
  ASSERT_EQ(f(1).cols(), 1);
  expect_close(c.f1, f(1)(1, 1), kRelTol);
  expect_close(c.f2, f(1)(2, 1), kRelTol);

  // Exact agreement gives exactly 1; a measured 0 gives 1 / (1 + r0²).
  const math::MeasTable y{math::Matrix{{0.3}, {0.0}}};
  const math::MeasTable g =
      estimation::residual_factors(y, c.variational, 1, 1, c.num_pts, c.meas_vars);
  EXPECT_EQ(g(1)(1, 1), 1.0);
  expect_close(1.0 / (1.0 + 0.64), g(1)(2, 1), kRelTol);
}

TEST(NormalEquations, NewtonRaphsonHandCase) {
  const TinyCase c;
  const math::MeasTable f = estimation::residual_factors(c.yexp, c.variational, c.num_exps,
                                                         c.num_meas, c.num_pts, c.meas_vars);
  const math::Vector b =
      estimation::normal_rhs(NormalKind::newton_raphson, c.num_eqns, c.num_parms, c.num_exps,
                             c.num_meas, c.num_pts, c.meas_vars, c.wf, f, c.yexp, c.variational);
  ASSERT_EQ(b.size(), 2);
  expect_close(4 * c.f1 * (0.2 * 0.5) + c.f2 * (0.2 * 2.0), b(1), kRelTol);
  expect_close(4 * c.f1 * (0.2 * -0.25) + c.f2 * (0.2 * 1.0), b(2), kRelTol, 1.0);

  const math::Matrix a =
      estimation::normal_matrix(NormalKind::newton_raphson, c.num_eqns, c.num_parms, c.num_exps,
                                c.num_meas, c.num_pts, c.meas_vars, c.wf, f, c.variational);
  ASSERT_EQ(a.rows(), 2);
  ASSERT_EQ(a.cols(), 2);
  expect_close(4 * c.f1 * 0.25 + c.f2 * 4.0, a(1, 1), kRelTol);
  expect_close(4 * c.f1 * (0.5 * -0.25) + c.f2 * 2.0, a(1, 2), kRelTol);
  expect_close(4 * c.f1 * (0.5 * -0.25) + c.f2 * 2.0, a(2, 1), kRelTol);
  expect_close(4 * c.f1 * 0.0625 + c.f2 * 1.0, a(2, 2), kRelTol);
  EXPECT_EQ(a(1, 2), a(2, 1));
}

TEST(NormalEquations, QuasilinearizationReadsParticularAndHomogeneousParts) {
  const TinyCase c;
  // Layout: reference c1, c2; particular p1, p2; H(1,1), H(1,2), H(2,1), H(2,2).
  // The residual factors come from the reference part (residual 0.2), the
  // residual of b from the particular part p2 (residual 0.1 and -0.5).
  const odeverc::Solutions ql{
      math::Matrix{{0.7, 0.3, 5, 0.4, 9, 9, 0.5, -0.25}, {0.2, 0.8, 5, 1.5, 9, 9, 2.0, 1.0}}};
  const math::MeasTable f =
      estimation::residual_factors(c.yexp, ql, c.num_exps, c.num_meas, c.num_pts, c.meas_vars);
  expect_close(c.f1, f(1)(1, 1), kRelTol);
  expect_close(c.f2, f(1)(2, 1), kRelTol);
  const math::Vector b =
      estimation::normal_rhs(NormalKind::quasilinearization, c.num_eqns, c.num_parms, c.num_exps,
                             c.num_meas, c.num_pts, c.meas_vars, c.wf, f, c.yexp, ql);
  expect_close(4 * c.f1 * (0.1 * 0.5) + c.f2 * (-0.5 * 2.0), b(1), kRelTol);
  expect_close(4 * c.f1 * (0.1 * -0.25) + c.f2 * (-0.5 * 1.0), b(2), kRelTol, 1.0);
  const math::Matrix a =
      estimation::normal_matrix(NormalKind::quasilinearization, c.num_eqns, c.num_parms, c.num_exps,
                                c.num_meas, c.num_pts, c.meas_vars, c.wf, f, ql);
  expect_close(4 * c.f1 * 0.25 + c.f2 * 4.0, a(1, 1), kRelTol);
  expect_close(4 * c.f1 * 0.0625 + c.f2 * 1.0, a(2, 2), kRelTol);
}

TEST(NormalEquations, CovarianceMatrixIgnoresWeights) {
  const TinyCase c;
  // Method 3 reads neither the weights nor the factors: empty tables will do.
  const math::MeasTable none;
  const math::Matrix a =
      estimation::normal_matrix(NormalKind::covariance, c.num_eqns, c.num_parms, c.num_exps,
                                c.num_meas, c.num_pts, c.meas_vars, none, none, c.variational);
  expect_close(0.25 + 4.0, a(1, 1), kRelTol);
  expect_close(-0.125 + 2.0, a(1, 2), kRelTol);
  expect_close(-0.125 + 2.0, a(2, 1), kRelTol);
  expect_close(0.0625 + 1.0, a(2, 2), kRelTol);

  const math::MeasTable f = estimation::residual_factors(c.yexp, c.variational, c.num_exps,
                                                         c.num_meas, c.num_pts, c.meas_vars);
  EXPECT_EQ(a,
            estimation::normal_matrix(NormalKind::covariance, c.num_eqns, c.num_parms, c.num_exps,
                                      c.num_meas, c.num_pts, c.meas_vars, c.wf, f, c.variational));
}

TEST(NormalEquations, ClippedAndZeroTerms) {
  // One point, P = 1, N = 1: the sensitivity sits at entry 2.
  const math::IntVector num_pts{1};
  const math::IntVector meas_vars{1};
  const math::MeasTable unit{math::Matrix{{1.0}}};
  struct Case {
    const char* name;
    double y, model, sens;
    double b, a;
  };
  const Case cases[] = {
      {"tiny product is held at 1e-300", 1e-200, 0.0, 1e-200, 1e-300, 1e-300},
      {"huge product is held at 1e+300", 1e+200, 0.0, -1e+200, -1e+300, 1e+300},
      {"zero residual adds nothing", 0.5, 0.5, 3.0, 0.0, 9.0},
      {"zero sensitivity adds nothing", 0.5, 0.25, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const math::MeasTable yexp{math::Matrix{{c.y}}};
    const odeverc::Solutions s{math::Matrix{{c.model, c.sens}}};
    const math::Vector b = estimation::normal_rhs(NormalKind::newton_raphson, 1, 1, 1, 1, num_pts,
                                                  meas_vars, unit, unit, yexp, s);
    const math::Matrix a = estimation::normal_matrix(NormalKind::covariance, 1, 1, 1, 1, num_pts,
                                                     meas_vars, unit, unit, s);
    expect_close(c.b, b(1), kRelTol);
    expect_close(c.a, a(1, 1), kRelTol);
  }
}

TEST(NormalEquations, SumsRunOverEveryExperimentAndVariable) {
  // Two experiments of 1 and 2 points, two measured components, P = 1:
  // every measured value contributes once to each sum.
  const math::IntVector num_pts{1, 2};
  const math::IntVector meas_vars{2, 1};
  const math::MeasTable yexp{math::Matrix{{1.0, 2.0}}, math::Matrix{{3.0, 4.0}, {5.0, 6.0}}};
  // Layout: c1, c2, S(1), S(2); measured variable 1 is component 2.
  const odeverc::Solutions s{math::Matrix{{1.5, 0.5, 1.0, 2.0}},
                             math::Matrix{{4.0, 2.0, 3.0, 4.0}, {5.0, 4.0, 5.0, 6.0}}};
  // Residuals: (1 - 0.5, 2 - 1.5), (3 - 2, 4 - 4), (5 - 4, 6 - 5).
  EXPECT_DOUBLE_EQ(0.25 + 0.25 + 1.0 + 0.0 + 1.0 + 1.0,
                   estimation::sum_sq_residuals(yexp, s, 2, 2, num_pts, meas_vars));
  // The residual factors' own sum of the same squares: the same bits.
  double sum_sq = -1.0;
  estimation::residual_factors(yexp, s, 2, 2, num_pts, meas_vars, &sum_sq);
  EXPECT_EQ(sum_sq, estimation::sum_sq_residuals(yexp, s, 2, 2, num_pts, meas_vars));
  const math::MeasTable unit{math::Matrix{{1.0, 1.0}}, math::Matrix{{1.0, 1.0}, {1.0, 1.0}}};
  const math::Vector b = estimation::normal_rhs(NormalKind::newton_raphson, 2, 1, 2, 2, num_pts,
                                                meas_vars, unit, unit, yexp, s);
  EXPECT_DOUBLE_EQ(0.5 * 2.0 + 0.5 * 1.0 + 1.0 * 4.0 + 0.0 + 1.0 * 6.0 + 1.0 * 5.0, b(1));
  const math::Matrix a = estimation::normal_matrix(NormalKind::covariance, 2, 1, 2, 2, num_pts,
                                                   meas_vars, unit, unit, s);
  EXPECT_DOUBLE_EQ(4.0 + 1.0 + 16.0 + 9.0 + 36.0 + 25.0, a(1, 1));
}

TEST(Updates, NewtonRaphsonAddsQuasilinearizationReplaces) {
  const math::Vector parameter{1.0, 2.0};
  const estimation::ParameterUpdate nr =
      estimation::newton_raphson_update(parameter, math::Vector{0.5, -2.0});
  EXPECT_EQ(nr.parameter, (math::Vector{1.5, 0.0}));
  EXPECT_EQ(nr.delta, (math::Vector{0.5, -2.0}));
  const estimation::ParameterUpdate ql =
      estimation::quasilinearization_update(parameter, math::Vector{1.25, 0.0});
  EXPECT_EQ(ql.parameter, (math::Vector{1.25, 0.0}));
  EXPECT_EQ(ql.delta, (math::Vector{0.25, -2.0}));
}

TEST(Convergence, FracChangeAndCriterion) {
  // A new value of exactly 0 is measured by its plain change.
  const math::Vector fc = estimation::frac_change(math::Vector{0.5, -2.0}, math::Vector{1.5, 0.0});
  EXPECT_EQ(fc(1), 0.5 / 1.5);
  EXPECT_EQ(fc(2), -2.0);

  const math::Vector changes{0.01, -0.02};
  EXPECT_TRUE(estimation::search_converged(changes, 0.02));  // equality converges
  EXPECT_FALSE(estimation::search_converged(changes, 0.019));
  EXPECT_FALSE(estimation::search_converged(math::Vector{0.0}, -1e-6));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(estimation::search_converged(math::Vector{0.0, nan}, 1.0));
}

// The progress of long normal equations: told on the calling thread only,
// growing to the whole when that thread sums every piece, and never on a
// thread whose console is muted (a worker of a multi-start fit).
class RecordProgress final : public estimation::NormalProgress {
 public:
  void normal_equations(double fraction) override {
    told.emplace_back(fraction, std::this_thread::get_id());
  }
  std::vector<std::pair<double, std::thread::id>> told;
};

TEST(NormalEquations, ProgressIsToldOnTheCallingThread) {
  // Three experiments of 40 points, 6 measured components, P = 40: 2,880
  // values' worth of products, enough for the pieces of several threads.
  const int num_eqns = 6;
  const int num_parms = 40;
  const int num_exps = 3;
  math::IntVector meas_vars{1, 2, 3, 4, 5, 6};
  math::IntVector num_pts{40, 40, 40};
  math::MeasTable yexp(num_exps), wf(num_exps), factors(num_exps);
  odeverc::Solutions solutions(num_exps);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.1, 1.0);
  for (int e = 1; e <= num_exps; ++e) {
    yexp(e) = wf(e) = factors(e) = math::Matrix(40, num_eqns);
    solutions(e) = math::Matrix(40, num_eqns * (num_parms + 1));
    for (int j = 1; j <= 40; ++j) {
      for (int l = 1; l <= num_eqns; ++l) yexp(e)(j, l) = wf(e)(j, l) = factors(e)(j, l) = u(rng);
      for (int i = 1; i <= solutions(e).cols(); ++i) solutions(e)(j, i) = u(rng);
    }
  }
  RecordProgress recorder;
  std::vector<std::pair<double, std::thread::id>>& told = recorder.told;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    told.clear();
    const math::Matrix a = estimation::normal_matrix(
        NormalKind::newton_raphson, num_eqns, num_parms, num_exps, num_eqns, num_pts, meas_vars, wf,
        factors, solutions, threads, &recorder);
    // With threads, the calling thread may find every piece taken (when
    // the system runs it late); alone, it is told of every piece.
    if (threads == 1) {
      ASSERT_EQ(told.size(), 40u);  // a whole row of the lower triangle a piece
    }
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].second, std::this_thread::get_id());
      EXPECT_GT(told[i].first, 0.0);
      EXPECT_LE(told[i].first, 1.0);
      if (i > 0) {
        EXPECT_GE(told[i].first, told[i - 1].first);
      }
    }
    if (threads == 1) {
      EXPECT_EQ(told.back().first, 1.0);
    }
  }
  told.clear();
  {
    const platform::ConsoleMute mute;
    estimation::normal_rhs(NormalKind::newton_raphson, num_eqns, num_parms, num_exps, num_eqns,
                           num_pts, meas_vars, wf, factors, yexp, solutions, 1, &recorder);
  }
  EXPECT_TRUE(told.empty());
}

}  // namespace
