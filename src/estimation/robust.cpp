// Damped search steps (Levenberg-Marquardt in ln k) and the two searches on
// an explicit problem record.
#include "estimation/robust.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "LUdcmp/lu.h"
#include "model/model.h"
#include "platform/fatal.h"
#include "platform/format.h"

namespace estimation {

namespace {

constexpr int kMaxNrIterations = 100;
constexpr int kMaxQlIterations = 50;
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

odeverc::Solutions integrate_at(const input::ProblemRecord& p,
                                const math::Vector& parameter,
                                int stiff_method,
                                odeverc::SystemKind system_kind) {
  assert(system_kind != odeverc::kModelEquallySpaced);
  const model::Handles& h = model::handles;
  const math::Vector contls;
  return odeverc::integrate_experiments(
      odeverc::Controls::kEmpty, stiff_method, system_kind, h.sys_dervs_calc, h.pdYdtpY_statements,
      h.pdYdtpk_statements, h.variational_derivatives, h.quasilinearization_derivatives,
      h.jacobian_systemeqns, h.jacobian_variationaleqns, h.jacobian_quasilinearizationeqns,
      p.num_eqns, p.num_parms, p.num_exps, parameter, contls, p.h_init, p.abs_tol, p.rel_tol,
      p.init_vals, p.num_pts, p.ti, p.time, odeverc::kNoOutPoints);
}

// The objective at `parameter`, or NaN when its integration fails.
double objective_at(const input::ProblemRecord& p,
                    const math::Vector& parameter,
                    int stiff_method) {
  try {
    return damped_objective(p, integrate_at(p, parameter, stiff_method, odeverc::kModelSystem));
  } catch (const platform::Error&) {
    return std::nan("");
  }
}

// A step may not turn a positive rate constant into one that is not, nor
// leave a finite one infinite or NaN.
bool acceptable(const math::Vector& from, const math::Vector& to) {
  for (int k = 1; k <= from.size(); ++k) {
    if (!std::isfinite(to(k))) return false;
    if (from(k) > 0.0 && !(to(k) > 0.0)) return false;
  }
  return true;
}

// Row `fixed` of the system becomes that of "x(fixed) = value".
void pin(math::Matrix& a, math::Vector& rhs, int fixed, double value) {
  for (int m = 1; m <= rhs.size(); ++m) a(fixed, m) = 0.0;
  a(fixed, fixed) = 1.0;
  rhs(fixed) = value;
}

void check_finite(const math::Vector& parameter, const char* search, int iteration) {
  for (int k = 1; k <= parameter.size(); ++k) {
    if (!std::isfinite(parameter(k))) {
      platform::fatal_error(platform::strprintf(
          "%s search, iteration %d: rate constant %d became %g (not finite); the search diverged",
          search, iteration, k, parameter(k)));
    }
  }
}

}  // namespace

odeverc::Solutions integrate_problem(const input::ProblemRecord& p,
                                     int stiff_method,
                                     odeverc::SystemKind system_kind) {
  return integrate_at(p, p.parameter, stiff_method, system_kind);
}

double damped_objective(const input::ProblemRecord& p, const odeverc::Solutions& solutions) {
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

StepOutcome DampedSearch::step(const input::ProblemRecord& p,
                               int method,
                               const math::Matrix& a,
                               const math::Vector& rhs,
                               const odeverc::Solutions& solutions) {
  const int n = p.num_parms;
  const math::Vector& k = p.parameter;
  const bool ql = method == kQuasilinearizationMethod;
  math::Matrix a_use = a;
  math::Vector rhs_use = rhs;
  if (fixed_ > 0) pin(a_use, rhs_use, fixed_, ql ? k(fixed_) : 0.0);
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
      const double phi_new = objective_at(p, plain.parameter, stiff_method_);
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
        const double phi_new = objective_at(p, next, stiff_method_);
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

SearchResult quiet_newton_raphson(input::ProblemRecord& p,
                                  int stiff_method,
                                  bool robust,
                                  int fixed) {
  DampedSearch damped(stiff_method, fixed, p.conv_nr);
  SearchResult r;
  while (!r.converged && r.iterations < kMaxNrIterations) {
    const odeverc::Solutions solutions =
        integrate_problem(p, stiff_method, odeverc::kVariationalSystem);
    const input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
    NormalEquations equations =
        normal_equations(kNewtonRaphsonMethod, p.num_eqns, p.num_parms, p.num_exps, p.num_meas,
                         p.num_pts, p.meas_vars, p.wf, factors, p.yexp, solutions);
    math::Vector& b = equations.b;
    math::Matrix& a = equations.a;
    StepKind kind = StepKind::kPlain;
    ParameterUpdate update;
    if (robust) {
      StepOutcome step = damped.step(p, kNewtonRaphsonMethod, a, b, solutions);
      kind = step.kind;
      update = std::move(step.update);
    } else {
      if (fixed > 0) pin(a, b, fixed, 0.0);
      update = newton_raphson_update(p.parameter, LUdcmp::solve_linear(p.num_parms, a, b));
    }
    p.parameter = update.parameter;
    r.converged = search_converged(frac_change(update.delta, p.parameter), p.conv_nr) &&
                  kind == StepKind::kPlain;
    r.iterations = r.iterations + 1;
    check_finite(p.parameter, "Newton-Raphson", r.iterations);
    if (kind == StepKind::kNone) break;
  }
  return r;
}

SearchResult quiet_quasilinearization(input::ProblemRecord& p, int stiff_method, bool robust) {
  DampedSearch damped(stiff_method, kNoFixedConstant, p.conv_ql);
  SearchResult r;
  while (!r.converged && r.iterations < kMaxQlIterations) {
    const odeverc::Solutions solutions =
        integrate_problem(p, stiff_method, odeverc::kQuasilinearizationSystem);
    const input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
    const NormalEquations equations =
        normal_equations(kQuasilinearizationMethod, p.num_eqns, p.num_parms, p.num_exps, p.num_meas,
                         p.num_pts, p.meas_vars, p.wf, factors, p.yexp, solutions);
    const math::Vector& b = equations.b;
    const math::Matrix& a = equations.a;
    StepKind kind = StepKind::kPlain;
    ParameterUpdate update;
    if (robust) {
      StepOutcome step = damped.step(p, kQuasilinearizationMethod, a, b, solutions);
      kind = step.kind;
      update = std::move(step.update);
    } else {
      update = quasilinearization_update(p.parameter, LUdcmp::solve_linear(p.num_parms, a, b));
    }
    p.parameter = update.parameter;
    r.converged = search_converged(frac_change(update.delta, p.parameter), p.conv_ql) &&
                  kind == StepKind::kPlain;
    r.iterations = r.iterations + 1;
    check_finite(p.parameter, "quasilinearization", r.iterations);
    if (kind == StepKind::kNone) break;
  }
  return r;
}

FitOutcome quiet_fit(input::ProblemRecord& p, int stiff_method, bool robust) {
  FitOutcome out;
  for (int pass = 1; pass <= 2; ++pass) {
    const SearchResult nr = quiet_newton_raphson(p, stiff_method, robust, kNoFixedConstant);
    const SearchResult ql = quiet_quasilinearization(p, stiff_method, robust);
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
  const odeverc::Solutions yv = integrate_problem(p, stiff_method, odeverc::kVariationalSystem);
  out.ssr = sum_sq_residuals(p.yexp, yv, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
  out.parameter = p.parameter;
  return out;
}

}  // namespace estimation
