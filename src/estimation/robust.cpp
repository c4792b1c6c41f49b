// Damped search steps (Levenberg-Marquardt in ln k) and the two searches on
// a problem given by reference.
#include "estimation/robust.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "LUdcmp/lu.h"
#include "estimation/search.h"
#include "model/model.h"
#include "platform/fatal.h"

namespace estimation {

namespace {

// A plain step may raise the objective by rounding only.
constexpr double kRoundingAllowance = 1e-10;
// Smallest ratio of actual to predicted reduction that accepts a damped step.
constexpr double kMinRatio = 1e-4;
// Damped trials of one step before it gives up, and the damping that ends them.
constexpr int kMaxTrials = 60;
constexpr double kMaxLambda = 1e16;
// Largest change of one ln k in one damped step (a factor 10).
constexpr double kMaxLogStep = 2.302585092994046;
// Floor of the damping's diagonal against the largest, so that a rate
// constant the data cannot see is damped too.
constexpr double kDiagonalFloor = 1e-12;

odeverc::Solutions integrate_at(const problem::Problem& p,
                                const math::Vector& parameter,
                                problem::Method method,
                                odeverc::SystemKind system_kind,
                                bool measured_guide = false) {
  assert(system_kind != odeverc::kModelEquallySpaced);
  const math::Vector contls;
  const odeverc::Integration how{method, system_kind, odeverc::Controls::kEmpty,
                                 odeverc::kNoOutPoints, measured_guide};
  return odeverc::integrate_experiments(how, model::handles, p, p, p, parameter, contls);
}

// The objective at `parameter`, or NaN when its integration fails.
double objective_at(const problem::Problem& p,
                    const math::Vector& parameter,
                    problem::Method method,
                    bool measured_guide) {
  try {
    return damped_objective(
        p, integrate_at(p, parameter, method, odeverc::kModelSystem, measured_guide));
  } catch (const platform::Error&) {
    return std::nan("");
  }
}

// A step may not turn a positive rate constant into one that is not, nor
// leave a finite one infinite or NaN.
bool acceptable(const math::Vector& from, const math::Vector& to) {
  // A constant that starts at zero or below may move to any finite value; only a positive one is
  // bound to its sign.
  for (int k = 1; k <= from.size(); ++k) {
    if (!std::isfinite(to(k))) return false;
    if (from(k) > 0.0 && !(to(k) > 0.0)) return false;
  }
  return true;
}

}  // namespace

void pin_constant(math::Matrix& a, math::Vector& rhs, int fixed, double value) {
  for (int m = 1; m <= rhs.size(); ++m) a(fixed, m) = 0.0;
  a(fixed, fixed) = 1.0;
  rhs(fixed) = value;
}

odeverc::Solutions integrate_problem(const problem::Problem& p,
                                     problem::Method method,
                                     odeverc::SystemKind system_kind,
                                     bool measured_guide) {
  return integrate_at(p, p.parameter, method, system_kind, measured_guide);
}

double damped_objective(const problem::Problem& p, const odeverc::Solutions& solutions) {
  double sum = 0.0;
  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) {
        const double y = p.yexp(e)(j, l);
        const double r = y - solutions(e)(j, p.meas_vars(l));
        const double c_sq = 1.0 + y * y;
        sum = sum + p.wf(e)(j, l) * (0.5 * c_sq) * std::log1p((r * r) / c_sq);
      }
    }
  }
  return sum;
}

StepOutcome DampedSearch::step(const problem::Problem& p,
                               NormalKind kind,
                               const math::Matrix& a,
                               const math::Vector& rhs,
                               const odeverc::Solutions& solutions) {
  const int n = p.num_parms;
  const math::Vector& k = p.parameter;
  const bool ql = kind == NormalKind::quasilinearization;
  math::Matrix a_use = a;
  math::Vector rhs_use = rhs;
  if (fixed_ > 0) pin_constant(a_use, rhs_use, fixed_, ql ? k(fixed_) : 0.0);
  const double phi = damped_objective(p, solutions);

  // The plain step when it can be integrated but raises the objective: taken
  // after all when no damped step lowers it either (the search is then at its
  // stationary point, where the objective only moves by the integrations'
  // errors).
  ParameterUpdate plain_that_grows;
  bool plain_integrates = false;
  try {
    const math::Vector x = LUdcmp::solve_linear(n, a_use, rhs_use);
    const ParameterUpdate plain =
        ql ? quasilinearization_update(k, x) : newton_raphson_update(k, x);
    if (acceptable(k, plain.parameter)) {
      if (search_converged(frac_change(plain.delta, plain.parameter), criterion_)) {
        return StepOutcome{plain, StepKind::kPlain, 0.0, 0};
      }
      const double phi_new = objective_at(p, plain.parameter, method_, measured_guide_);
      if (phi_new <= phi + kRoundingAllowance * std::fabs(phi)) {
        return StepOutcome{plain, StepKind::kPlain, 0.0, 0};
      }
      if (std::isfinite(phi_new)) {
        plain_that_grows = plain;
        plain_integrates = true;
      }
    }
  } catch (const platform::Error&) {
    // A singular system: the damped step below has a positive diagonal.
  }

  // The normal equations in u = δ ln k: s_i = k_i (1 for a k_i that is not
  // positive, which then moves additively), g the right-hand side of a·δ = g.
  math::Vector s(n);
  math::Vector g(n);
  for (int i = 1; i <= n; ++i) {
    s(i) = k(i) > 0.0 ? k(i) : 1.0;
    double gi = rhs_use(i);
    if (ql) {
      for (int m = 1; m <= n; ++m) gi = gi - a_use(i, m) * k(m);
    }
    g(i) = s(i) * gi;
  }
  math::Matrix as(n, n);
  double largest = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int m = 1; m <= n; ++m) as(i, m) = s(i) * a_use(i, m) * s(m);
    largest = std::max(largest, as(i, i));
  }
  math::Vector d(n);
  for (int i = 1; i <= n; ++i) {
    d(i) = largest > 0.0 ? std::max(as(i, i), kDiagonalFloor * largest) : 1.0;
  }

  int trials = 0;
  while (trials < kMaxTrials && lambda_ < kMaxLambda) {
    ++trials;
    math::Matrix damped = as;
    for (int i = 1; i <= n; ++i) damped(i, i) = damped(i, i) + lambda_ * d(i);
    double ratio = -1.0;
    math::Vector next = k;
    try {
      math::Vector u = LUdcmp::solve_linear(n, damped, g);
      double biggest = 0.0;
      for (int i = 1; i <= n; ++i) {
        if (k(i) > 0.0) biggest = std::max(biggest, std::fabs(u(i)));
      }
      if (biggest > kMaxLogStep) {
        const double shrink = kMaxLogStep / biggest;
        for (int i = 1; i <= n; ++i) u(i) = u(i) * shrink;
      }
      double predicted = 0.0;
      for (int i = 1; i <= n; ++i) {
        double au = 0.0;
        for (int m = 1; m <= n; ++m) au = au + as(i, m) * u(m);
        predicted = predicted + u(i) * g(i) - 0.5 * u(i) * au;
        next(i) = k(i) > 0.0 ? k(i) * std::exp(u(i)) : k(i) + u(i);
      }
      if (fixed_ > 0) next(fixed_) = k(fixed_);
      if (acceptable(k, next) && predicted > 0.0) {
        const double phi_new = objective_at(p, next, method_, measured_guide_);
        if (std::isfinite(phi_new)) ratio = (phi - phi_new) / predicted;
      }
    } catch (const platform::Error&) {
      ratio = -1.0;
    }
    if (ratio > kMinRatio) {
      const double cube = (2.0 * ratio - 1.0) * (2.0 * ratio - 1.0) * (2.0 * ratio - 1.0);
      const double accepted_lambda = lambda_;
      lambda_ = lambda_ * std::max(1.0 / 3.0, 1.0 - cube);
      nu_ = 2.0;
      math::Vector delta(n);
      for (int i = 1; i <= n; ++i) delta(i) = next(i) - k(i);
      return StepOutcome{ParameterUpdate{next, delta}, StepKind::kDamped, accepted_lambda, trials};
    }
    lambda_ = lambda_ * nu_;
    nu_ = nu_ * 2.0;
  }
  if (plain_integrates) {
    lambda_ = kInitialLambda;
    nu_ = 2.0;
    return StepOutcome{plain_that_grows, StepKind::kPlain, 0.0, trials};
  }
  return StepOutcome{ParameterUpdate{k, math::Vector(n)}, StepKind::kNone, lambda_, trials};
}

SearchResult quiet_newton_raphson(problem::Problem& p,
                                  problem::Method method,
                                  bool robust,
                                  int fixed) {
  NormalEquationsStep step(NormalKind::newton_raphson, p, method, robust, fixed);
  return run_search(p, step, kNoPass, SearchListeners());
}

SearchResult quiet_quasilinearization(problem::Problem& p, problem::Method method, bool robust) {
  NormalEquationsStep step(NormalKind::quasilinearization, p, method, robust, kNoFixedConstant);
  return run_search(p, step, kNoPass, SearchListeners());
}

FitOutcome quiet_fit(problem::Problem& p, problem::Method method, bool robust) {
  FitOutcome out;
  for (int pass = 1; pass <= 2; ++pass) {
    const SearchResult nr = quiet_newton_raphson(p, method, robust, kNoFixedConstant);
    const SearchResult ql = quiet_quasilinearization(p, method, robust);
    out.iterations = out.iterations + nr.iterations + ql.iterations;
    out.converged = nr.converged && ql.converged;
    if (pass == 1) {
      for (int e = 1; e <= p.num_exps; ++e) {
        for (int j = 1; j <= p.num_pts(e); ++j) {
          for (int l = 1; l <= p.num_meas; ++l) p.wf(e)(j, l) = 1.0;
        }
      }
    }
  }
  const odeverc::Solutions yv = integrate_problem(p, method, odeverc::kVariationalSystem);
  out.ssr = sum_sq_residuals(p.yexp, yv, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
  out.parameter = p.parameter;
  return out;
}

}  // namespace estimation
