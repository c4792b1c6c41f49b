// Profile-likelihood limits and the spectrum of the normal matrix.
#include "estimation/profile.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <cmath>
#include <limits>

#include "estimation/normal.h"
#include "estimation/robust.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/thread_pool.h"

namespace estimation {

namespace {

constexpr double kConfidence = 0.95;
constexpr double kBisectionTolerance = 1e-7;
// A bracket is at most max(step, 0.5) wide in ln k, and halving 0.5 down to 1e-7 takes 23 rounds,
// so this cap is only a backstop to the tolerance.
constexpr int kMaxBisections = 60;
constexpr double kMinStep = 0.001;
constexpr double kMaxStep = 0.25;
constexpr double kStepFraction = 0.25;
// Each step of a profile is this much longer than the one before (up to
// kMaxGrownStep), so that a flat profile reaches the bound in a few dozen
// re-fits whatever its first step.
constexpr double kStepGrowth = 1.2;
constexpr double kMaxGrownStep = 0.5;

// The sum of squares with constant j held at kj and the others re-fitted,
// starting from (and leaving in) `state`; NaN when the re-fit fails.
double held_ssr(problem::Problem& state, problem::Method method, int j, double kj) {
  try {
    // The constant is set before the re-fit because the search holds j at whatever value it finds
    // in state. With a single constant there is nothing left to re-fit.
    state.parameter(j) = kj;
    if (state.num_parms > 1) quiet_newton_raphson(state, method, true, j);
    // The search hands back no solutions, so the sum of squares needs one more integration at the
    // re-fitted constants.
    const odeverc::Solutions y = integrate_problem(state, method, odeverc::kModelSystem);
    return sum_sq_residuals(state.yexp, y, state.num_exps, state.num_meas, state.num_pts,
                            state.meas_vars);
  } catch (const platform::Error&) {
    // NaN lets the callers treat a failed point as data with isfinite. By then state may be partly
    // changed, which is why they pass in a copy.
    return std::nan("");
  }
}

}  // namespace

// With ssr_min = 2 and dof = 10 the F quantile is about 4.96, so the threshold is 2 · 1.496, about
// 2.99.
double profile_threshold(double ssr_min, int dof) {
  const boost::math::fisher_f f(1.0, static_cast<double>(dof));
  return ssr_min * (1.0 + boost::math::quantile(f, kConfidence) / static_cast<double>(dof));
}

ProfileResult profile_constant(
    const problem::Problem& fitted, problem::Method method, int j, double threshold, double step) {
  ProfileResult r;
  r.reaction = j;
  r.estimate = fitted.parameter(j);
  const double k_hat = r.estimate;
  // Offsets are measured in ln k from the estimate, so the bound of a factor 1000 lies at about
  // 6.91 either way.
  const double max_offset = std::log(kProfileMaxFactor);
  std::vector<ProfilePoint> below;
  std::vector<ProfilePoint> above;
  for (const int dir : {-1, 1}) {
    std::vector<ProfilePoint>& side = dir < 0 ? below : above;
    // Each direction starts again from the optimum, not from where the other one ended.
    problem::Problem state = fitted;
    double x_in = 0.0;  // last offset below the threshold
    LimitKind kind = LimitKind::kBound;
    // This stands as the limit, with kind kBound, unless the loop below finds a crossing or a
    // failed fit.
    double limit = k_hat * std::exp(dir * max_offset);
    double offset = 0.0;
    double h = step;
    for (;;) {
      // A first step of 0.1 gives offsets 0.1, 0.22, 0.364 and so on. The min puts the last one
      // exactly on max_offset, which the test ending the loop relies on.
      offset = std::min(offset + h, max_offset);
      h = std::min(h * kStepGrowth, std::max(step, kMaxGrownStep));
      const double x = dir * offset;
      // The re-fit works on a copy, so state stays the last fit within the threshold and can still
      // start the bisection if this point lies above it.
      problem::Problem trial = state;
      const double s = held_ssr(trial, method, j, k_hat * std::exp(x));
      if (!std::isfinite(s)) {
        kind = LimitKind::kFitFailed;
        // When the very first point fails, x_in is still 0 and the limit is the estimate itself.
        limit = k_hat * std::exp(x_in);
        break;
      }
      side.push_back(ProfilePoint{k_hat * std::exp(x), s});
      if (s > threshold) {
        double lo = x_in;  // below the threshold
        double hi = x;     // above it
        // Going down, hi is less than lo, hence the absolute width.
        for (int b = 0; b < kMaxBisections && std::fabs(hi - lo) > kBisectionTolerance; ++b) {
          const double mid = 0.5 * (lo + hi);
          problem::Problem probe = state;
          const double sm = held_ssr(probe, method, j, k_hat * std::exp(mid));
          // A probe that fails counts as above the threshold, which moves the limit towards the
          // estimate. Only a probe that becomes lo replaces state, so each re-fit starts from the
          // nearest fit inside.
          if (std::isfinite(sm) && sm <= threshold) {
            lo = mid;
            state = std::move(probe);
          } else {
            hi = mid;
          }
        }
        kind = LimitKind::kFound;
        limit = k_hat * std::exp(0.5 * (lo + hi));
        break;
      }
      state = std::move(trial);
      x_in = x;
      if (std::fabs(x) >= max_offset) break;
    }
    if (dir < 0) {
      r.lower = limit;
      r.lower_kind = kind;
    } else {
      r.upper = limit;
      r.upper_kind = kind;
    }
  }
  // The lower side was collected walking away from the estimate, in descending k. Reversing it
  // makes the joined grid ascend.
  std::reverse(below.begin(), below.end());
  r.points = below;
  r.points.insert(r.points.end(), above.begin(), above.end());
  return r;
}

std::vector<ProfileResult> profile_all(const problem::Problem& fitted,
                                       problem::Method method,
                                       double threshold,
                                       const math::Vector& rel_dev,
                                       int threads) {
  std::vector<ProfileResult> results(static_cast<std::size_t>(fitted.num_parms));
  // Every index writes only its own element of the presized results, so the calls need no lock
  // between them.
  auto profile = [&](int index) {
    const platform::ConsoleMute mute;
    const int j = index + 1;
    // Written as a negation so that a NaN constant is caught here too.
    if (!(fitted.parameter(j) > 0.0)) {
      // No grid in ln k around a constant that is not positive.
      ProfileResult& r = results[static_cast<std::size_t>(j - 1)];
      r.reaction = j;
      r.estimate = r.lower = r.upper = fitted.parameter(j);
      r.lower_kind = r.upper_kind = LimitKind::kFitFailed;
      return;
    }
    const double rel = rel_dev(j);
    // A relative deviation of 0.1 gives a first step of 0.025, one of 0.001 is raised to the
    // minimum 0.001, and one that is not finite takes the longest, 0.25.
    const double step =
        std::isfinite(rel) ? std::clamp(kStepFraction * rel, kMinStep, kMaxStep) : kMaxStep;
    results[static_cast<std::size_t>(j - 1)] = profile_constant(fitted, method, j, threshold, step);
  };
  platform::for_each_index(fitted.num_parms, threads, profile);
  return results;
}

NormalSpectrum normal_spectrum(const math::Matrix& a, const math::Vector& k) {
  const int n = k.size();
  NormalSpectrum s;
  if (n == 0) return s;
  Eigen::MatrixXd m(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) m(i - 1, j - 1) = k(i) * a(i, j) * k(j);
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m, Eigen::EigenvaluesOnly);
  // The solver returns the eigenvalues in ascending order, which front() and back() below depend
  // on.
  for (int i = 0; i < n; ++i) s.eigenvalues.push_back(solver.eigenvalues()(i));
  const double smallest = s.eigenvalues.front();
  const double largest = s.eigenvalues.back();
  s.condition = smallest > 0.0 ? largest / smallest : std::numeric_limits<double>::infinity();
  // The negated comparison also flags a condition that is NaN; an infinite one fails it as well.
  s.near_singular = !(s.condition <= kNearSingularCondition);
  return s;
}

}  // namespace estimation
