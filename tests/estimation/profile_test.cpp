// Profile-likelihood limits: the F-based threshold against tabulated
// quantiles, the interval of a one-reaction problem against a fine
// brute-force scan of its closed-form sum of squares, a rate constant the
// data cannot see reported as not identifiable, and the spectrum of the
// normal matrix against closed forms.
#include "estimation/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "estimation/normal.h"
#include "estimation/robust.h"
#include "fit_fixture.h"
#include "platform/console.h"

namespace {

TEST(ProfileThreshold, FQuantilesOfTheTables) {
  // F(1, dof; 0.95) = t(dof; 0.975)^2 from the standard tables.
  const struct {
    int dof;
    double f;
  } cases[] = {{1, 161.4476}, {3, 10.12796}, {10, 4.964603}, {35, 4.121338}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dof);
    EXPECT_NEAR(estimation::profile_threshold(2.0, c.dof), 2.0 * (1.0 + c.f / c.dof),
                1e-6 * 2.0 * c.f / c.dof);
  }
}

// 1 -> 2 from (1, 0), component 2 measured at t = 1 .. 4 with scattered data.
const std::vector<double> kScattered{0.25, 0.75, 0.70, 0.97};

double closed_form_ssr(double k) {
  double sum = 0.0;
  for (int j = 1; j <= 4; ++j) {
    const double r = kScattered[static_cast<std::size_t>(j - 1)] - (1.0 - std::exp(-k * j));
    sum += r * r;
  }
  return sum;
}

TEST(Profile, OneReactionIntervalMatchesABruteForceScan) {
  const platform::ConsoleMute mute;
  problem::Problem p = fit_fixture::network(
      2, {2}, {{1, 2, 0.5}}, {1, 0}, {1, 2, 3, 4},
      [](double t, int) { return kScattered[static_cast<std::size_t>(t) - 1]; });
  fit_fixture::set_up_tables();
  const estimation::FitOutcome fit = estimation::quiet_fit(p, problem::Method::explicit_rk, false);
  ASSERT_TRUE(fit.converged);
  const double threshold = estimation::profile_threshold(fit.ssr, 3);
  const estimation::ProfileResult r =
      estimation::profile_constant(p, problem::Method::explicit_rk, 1, threshold, 0.05);
  ASSERT_EQ(r.lower_kind, estimation::LimitKind::kFound);
  ASSERT_EQ(r.upper_kind, estimation::LimitKind::kFound);

  // Walk out from the estimate in steps of 1e-6 in ln k until the closed-form
  // sum of squares crosses the same threshold.
  constexpr double kScanStep = 1e-6;
  double lower = 0.0;
  double upper = 0.0;
  for (const int dir : {-1, 1}) {
    double x = 0.0;
    while (closed_form_ssr(fit.parameter(1) * std::exp(x + dir * kScanStep)) <= threshold) {
      x += dir * kScanStep;
      ASSERT_LT(std::fabs(x), std::log(estimation::kProfileMaxFactor));
    }
    (dir < 0 ? lower : upper) = fit.parameter(1) * std::exp(x + 0.5 * dir * kScanStep);
  }
  EXPECT_NEAR(r.lower, lower, 1e-5 * lower);
  EXPECT_NEAR(r.upper, upper, 1e-5 * upper);
  EXPECT_LT(r.lower, fit.parameter(1));
  EXPECT_GT(r.upper, fit.parameter(1));
  // The points visited lie on the closed-form curve too.
  for (const estimation::ProfilePoint& point : r.points) {
    EXPECT_NEAR(point.ssr, closed_form_ssr(point.k), 1e-7 * threshold);
  }
}

TEST(Profile, ConstantTheDataCannotSeeIsNotIdentifiable) {
  // 1 -> 2 -> 3 with only component 1 measured: k2 changes nothing measured.
  const platform::ConsoleMute mute;
  problem::Problem p = fit_fixture::network(
      3, {1}, {{1, 2, 0.4}, {2, 3, 0.3}}, {1, 0, 0}, {0.5, 1, 2, 3, 4, 6},
      [](double t, int) { return std::exp(-0.5 * t) * (1.0 + 0.02 * std::sin(5.0 * t)); });
  for (int j = 1; j <= 6; ++j) p.wf(1)(j, 1) = 1.0;
  fit_fixture::set_up_tables();
  // k1 fitted with k2 held (the full system is singular).
  const estimation::SearchResult nr =
      estimation::quiet_newton_raphson(p, problem::Method::explicit_rk, false, 2);
  ASSERT_TRUE(nr.converged);
  const odeverc::Solutions y =
      estimation::integrate_problem(p, problem::Method::explicit_rk, odeverc::kVariationalSystem);
  const double ssr = estimation::sum_sq_residuals(p.yexp, y, 1, 1, p.num_pts, p.meas_vars);
  const std::vector<estimation::ProfileResult> r =
      estimation::profile_all(p, problem::Method::explicit_rk,
                              estimation::profile_threshold(ssr, 4), math::Vector{0.05, 0.5}, 2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].lower_kind, estimation::LimitKind::kFound);
  EXPECT_EQ(r[0].upper_kind, estimation::LimitKind::kFound);
  EXPECT_EQ(r[1].lower_kind, estimation::LimitKind::kBound);
  EXPECT_EQ(r[1].upper_kind, estimation::LimitKind::kBound);
  EXPECT_DOUBLE_EQ(r[1].lower, 0.3 / estimation::kProfileMaxFactor);
  EXPECT_DOUBLE_EQ(r[1].upper, 0.3 * estimation::kProfileMaxFactor);

  const math::Matrix a = estimation::normal_matrix(estimation::NormalKind::covariance, 3, 2, 1, 1,
                                                   p.num_pts, p.meas_vars, p.wf, p.wf, y);
  const estimation::NormalSpectrum s = estimation::normal_spectrum(a, p.parameter);
  EXPECT_TRUE(s.near_singular);
  EXPECT_EQ(s.eigenvalues.front(), 0.0);
}

TEST(NormalSpectrum, EigenvaluesOfTheMatrixScaledToLnK) {
  // k_i a_ij k_j = [[2, 1], [1, 2]]: eigenvalues 1 and 3.
  math::Matrix a(2, 2);
  a(1, 1) = 2.0 / 4.0;
  a(1, 2) = a(2, 1) = 1.0 / (2.0 * 0.5);
  a(2, 2) = 2.0 / 0.25;
  const estimation::NormalSpectrum s = estimation::normal_spectrum(a, math::Vector{2.0, 0.5});
  ASSERT_EQ(s.eigenvalues.size(), 2u);
  EXPECT_NEAR(s.eigenvalues[0], 1.0, 1e-14);
  EXPECT_NEAR(s.eigenvalues[1], 3.0, 1e-14);
  EXPECT_NEAR(s.condition, 3.0, 1e-13);
  EXPECT_FALSE(s.near_singular);
}

}  // namespace
