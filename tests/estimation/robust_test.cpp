// The damped search: it fits the alpha-pinene data of Box et al. (1973) from
// the 32 starts with every constant 10 times too large or too small (where
// the plain search mostly diverges) to the plain search's own fixed point,
// which SciPy finds independently (tests/scripts/alpha_pinene_optimum.py);
// a consecutive network from 100 times off; and a plain step is taken
// exactly as the plain search takes it.
#include "estimation/robust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LUdcmp/lu.h"
#include "estimation/multistart.h"
#include "estimation/normal.h"
#include "fit_fixture.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/thread_pool.h"

namespace {

using fit_fixture::max_relative_difference;

// The least-squares optimum of Box et al., in 1/min, around which the 32 starts are made.
const math::Vector kPublished{5.93e-5, 2.96e-5, 2.05e-5, 2.75e-4, 4.00e-5};
// Stationary point of the damped objective with unit weights (the second
// pass), from SciPy on the exact matrix-exponential solution.
const math::Vector kScipyDamped{5.925913465e-05, 2.96329966e-05, 2.03421812e-05, 0.0002738549708,
                                3.992656336e-05};
// The integrations' relative tolerance is 1e-8; the fixed point moves by
// about a thousand times that.
constexpr double kAgainstScipy = 1e-5;
// The bar for "the same fixed point".
constexpr double kSameFixedPoint = 1e-6;

class AlphaPinene : public ::testing::Test {
 protected:
  void SetUp() override {
    problem_ = fit_fixture::load("tests/data/alpha_pinene.txt");
    fit_fixture::set_up_tables();
  }
  // Both passes from `start`; failed when the fit ends in an error.
  estimation::FitOutcome fit(const math::Vector& start, bool robust, bool* failed) const {
    problem::Problem p = problem_;
    p.parameter = start;
    *failed = false;
    try {
      return estimation::quiet_fit(p, problem::Method::explicit_rk, robust);
    } catch (const platform::Error&) {
      *failed = true;
    }
    return {};
  }
  problem::Problem problem_;
  const platform::ConsoleMute mute_;  // no progress lines
};

TEST_F(AlphaPinene, GoodStartReachesTheIndependentOptimumWithAndWithoutDamping) {
  bool failed = false;
  const estimation::FitOutcome plain = fit(problem_.parameter, false, &failed);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(plain.converged);
  EXPECT_LT(max_relative_difference(plain.parameter, kScipyDamped), kAgainstScipy);
  const estimation::FitOutcome damped = fit(problem_.parameter, true, &failed);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(damped.converged);
  EXPECT_LT(max_relative_difference(damped.parameter, plain.parameter), kSameFixedPoint);
}

TEST_F(AlphaPinene, EveryStartTenTimesOffReachesTheGoodStartsFixedPoint) {
  bool failed = false;
  const estimation::FitOutcome good = fit(problem_.parameter, false, &failed);
  ASSERT_FALSE(failed);
  constexpr int kStarts = 32;
  std::vector<estimation::FitOutcome> robust(kStarts);
  std::vector<int> robust_failed(kStarts, 0);
  auto fit_start = [&](int index) {
    const platform::ConsoleMute mute;
    const int s = index + 1;
    math::Vector start(5);
    for (int k = 1; k <= 5; ++k)
      start(k) = kPublished(k) * ((((s - 1) >> (k - 1)) & 1) ? 0.1 : 10.0);
    bool f = false;
    robust[static_cast<std::size_t>(s - 1)] = fit(start, true, &f);
    robust_failed[static_cast<std::size_t>(s - 1)] = f ? 1 : 0;
  };
  platform::for_each_index(kStarts, 4, fit_start);
  int reached = 0;
  for (int s = 0; s < kStarts; ++s) {
    SCOPED_TRACE("start " + std::to_string(s + 1));
    ASSERT_EQ(robust_failed[static_cast<std::size_t>(s)], 0);
    const estimation::FitOutcome& r = robust[static_cast<std::size_t>(s)];
    EXPECT_TRUE(r.converged);
    const double diff = max_relative_difference(r.parameter, good.parameter);
    EXPECT_LT(diff, kSameFixedPoint);
    if (r.converged && diff < kSameFixedPoint) ++reached;
  }
  std::printf(
      "alpha-pinene, 32 starts 10x off: the damped search reached the fixed point from %d\n",
      reached);
  EXPECT_EQ(reached, kStarts);
}

TEST(DampedSearch, ConsecutiveNetworkFromAHundredTimesOff) {
  const platform::ConsoleMute mute;
  // 1 -> 2 -> 3, k = (0.8, 0.3), components 2 and 3 measured exactly.
  const double k1 = 0.8;
  const double k2 = 0.3;
  const auto exact = [&](double t, int c) {
    const double a = std::exp(-k1 * t);
    const double b = k1 / (k2 - k1) * (std::exp(-k1 * t) - std::exp(-k2 * t));
    return c == 2 ? b : 1.0 - a - b;
  };
  const problem::Problem p0 = fit_fixture::network(3, {2, 3}, {{1, 2, k1}, {2, 3, k2}}, {1, 0, 0},
                                                   {0.5, 1, 2, 3, 5, 8, 12}, exact);
  fit_fixture::set_up_tables();
  for (const double factor : {100.0, 0.01}) {
    SCOPED_TRACE(factor);
    problem::Problem p = p0;
    p.parameter = math::Vector{k1 * factor, k2 * factor};
    const estimation::FitOutcome r = estimation::quiet_fit(p, problem::Method::explicit_rk, true);
    EXPECT_TRUE(r.converged);
    EXPECT_LT(max_relative_difference(r.parameter, math::Vector{k1, k2}), 1e-7);
  }
}

TEST(DampedSearch, PlainStepIsTheSearchsOwnWhereItSucceeds) {
  const platform::ConsoleMute mute;
  const auto data = [](double t, int) { return 1.0 - std::exp(-0.7 * t) + 0.01 * std::sin(t); };
  problem::Problem p = fit_fixture::network(2, {2}, {{1, 2, 0.6}}, {1, 0}, {1, 2, 3, 4}, data);
  fit_fixture::set_up_tables();
  const odeverc::Solutions s =
      estimation::integrate_problem(p, problem::Method::explicit_rk, odeverc::kVariationalSystem);
  const math::MeasTable f = estimation::residual_factors(p.yexp, s, 1, 1, p.num_pts, p.meas_vars);
  const math::Vector b = estimation::normal_rhs(estimation::NormalKind::newton_raphson, 2, 1, 1, 1,
                                                p.num_pts, p.meas_vars, p.wf, f, p.yexp, s);
  const math::Matrix a = estimation::normal_matrix(estimation::NormalKind::newton_raphson, 2, 1, 1,
                                                   1, p.num_pts, p.meas_vars, p.wf, f, s);
  estimation::DampedSearch search(problem::Method::explicit_rk, estimation::kNoFixedConstant, 1e-9);
  const estimation::StepOutcome step =
      search.step(p, estimation::NormalKind::newton_raphson, a, b, s);
  ASSERT_EQ(step.kind, estimation::StepKind::kPlain);
  const estimation::ParameterUpdate plain =
      estimation::newton_raphson_update(p.parameter, LUdcmp::solve_linear(1, a, b));
  EXPECT_EQ(step.update.parameter(1), plain.parameter(1));
  EXPECT_EQ(step.update.delta(1), plain.delta(1));
}

TEST(DampedSearch, NegativeOrGrowingPlainStepsAreDampedInLogK) {
  const platform::ConsoleMute mute;
  // From k = 20 the plain step of 1 -> 2 overshoots below zero; the damped
  // step keeps k positive and lowers the objective.
  const auto data = [](double t, int) { return 1.0 - std::exp(-0.5 * t); };
  problem::Problem p = fit_fixture::network(2, {2}, {{1, 2, 20.0}}, {1, 0}, {1, 2, 3, 4}, data);
  fit_fixture::set_up_tables();
  const odeverc::Solutions s =
      estimation::integrate_problem(p, problem::Method::explicit_rk, odeverc::kVariationalSystem);
  const math::MeasTable f = estimation::residual_factors(p.yexp, s, 1, 1, p.num_pts, p.meas_vars);
  const math::Vector b = estimation::normal_rhs(estimation::NormalKind::newton_raphson, 2, 1, 1, 1,
                                                p.num_pts, p.meas_vars, p.wf, f, p.yexp, s);
  const math::Matrix a = estimation::normal_matrix(estimation::NormalKind::newton_raphson, 2, 1, 1,
                                                   1, p.num_pts, p.meas_vars, p.wf, f, s);
  const double plain = p.parameter(1) + LUdcmp::solve_linear(1, a, b)(1);
  EXPECT_LT(plain, 0.0);
  estimation::DampedSearch search(problem::Method::explicit_rk, estimation::kNoFixedConstant, 1e-9);
  const estimation::StepOutcome step =
      search.step(p, estimation::NormalKind::newton_raphson, a, b, s);
  ASSERT_EQ(step.kind, estimation::StepKind::kDamped);
  EXPECT_GT(step.update.parameter(1), 0.0);
  problem::Problem after = p;
  after.parameter = step.update.parameter;
  EXPECT_LT(estimation::damped_objective(
                after, estimation::integrate_problem(after, problem::Method::explicit_rk,
                                                     odeverc::kModelSystem)),
            estimation::damped_objective(p, s));
}

}  // namespace
