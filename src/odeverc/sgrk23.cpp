// SGRK23: linearly implicit, stiffly accurate generalized Runge-Kutta method of
// Rosenbrock-Wanner type with an embedded three-stage error estimate: the
// coefficient set, the coefficient-file text, one step and the driver.
#include "odeverc/sgrk23.h"

#include <cassert>
#include <cmath>
#include <string>
#include <utility>

#include "LUdcmp/lu.h"
#include "odeverc/driver_common.h"
#include "platform/console.h"
#include "platform/context.h"
#include "platform/fatal.h"
#include "platform/format.h"

namespace odeverc {

Sgrk23Coefficients sgrk23;

namespace {

constexpr int kStages = 3;
constexpr double kOneThird = 0.3333333333333333;
constexpr double kOneSixth = 0.1666666666666667;
constexpr double kStageThreeNode = 0.5;

// Step-size control: a proportional-integral controller.
constexpr double kSafety = 0.9;
constexpr double kProportionalExponent = kOneThird;
constexpr double kIntegralExponent = 0.1 / 3.0;
constexpr double kTinyError = 1e-300;
constexpr double kFactorMax = 6.0;
constexpr double kFactorMin = 0.2;

constexpr int kProgressComponents = 5;
constexpr const char* kName = "SGRK23";

Triangle lower_triangle() {
  Triangle t(kStages);
  for (int i = 1; i <= kStages; ++i) t(i) = math::Vector(i);
  return t;
}

// Buffers of one step, kept by the driver from step to step.
struct StepWork {
  explicit StepWork(int n) : m(n, n), r(n), ys(n), k(kStages), ynew(n), err(n), yc(n), yr(n) {}
  int n() const { return ys.size(); }
  math::Matrix m;  // the iteration matrix, then its LU factors in place
  LUdcmp::LuPattern pattern;
  math::Vector f0;
  math::Vector fs;
  math::Vector r;
  math::Vector ys;
  math::OneBased<math::Vector> k;  // k(s): the increment of stage s
  math::Vector ynew;
  math::Vector err;
  math::Vector yc;  // the driver's state at xc
  math::Vector yr;  // and at the start of the last accepted step
};

// Where a step starts, for the context of a fatal error in its linear algebra.
struct StepPoint {
  double x;
  double h;
};

std::string describe_iteration_matrix(const void* point) {
  const StepPoint& at = *static_cast<const StepPoint*>(point);
  return platform::strprintf(
      " while solving with the iteration matrix I - h*gamma*J of the stiff method in the step "
      "from x=%g with step size h=%g",
      at.x, at.h);
}

// One step into w.ynew and w.err.
void step_into(const problem::Network& network,
               int n,
               double x,
               double h,
               const math::Vector& y,
               const math::Vector& parameter,
               const math::Vector& contls,
               model::Handle rhs,
               model::Handle jac,
               const Triangle& alphamat,
               const Triangle& gammamat,
               const math::Vector& coef,
               const math::Vector& embcoef,
               StepWork& w) {
  const double gamma = gammamat(1)(1);
  model::call_system_into(rhs, network, n, x, y, parameter, contls, w.f0);
  const math::Vector& f0 = w.f0;
  check_rhs(kName, n, f0, x, h);
  // The Jacobian routine returns row = component perturbed, column =
  // equation; the iteration matrix needs row = equation, so it is built from
  // the transpose: M(i, j) = δij − h·γ·∂f_i/∂y_j.
  const double scale = -h * gamma;
  model::iteration_matrix_into(jac, network, n, x, y, parameter, contls, scale, w.m);
  const StepPoint at{x, h};
  const math::Matrix& factors = w.m;
  {
    const platform::ScopedContext solving(describe_iteration_matrix, &at);
    LUdcmp::lu_decompose_into(n, w.m, w.m, w.pattern);
    for (int i = 1; i <= n; ++i) w.r(i) = h * f0(i);
    LUdcmp::lu_solve_into(n, factors, w.pattern, w.r, w.k(1));
  }

  for (int s = 2; s <= kStages; ++s) {
    for (int q = 1; q <= n; ++q) {
      double v = y(q);
      for (int i = 1; i <= s - 1; ++i) v = v + alphamat(s)(i) * w.k(i)(q);
      w.ys(q) = v;
    }
    model::call_system_into(rhs, network, n, x, w.ys, parameter, contls, w.fs);
    const math::Vector& fs = w.fs;
    check_rhs(kName, n, fs, x, h);
    // g_sl = gammamat(s)(l) / γ, l < s.
    math::FixedOneBased<double, kStages> ratio;
    for (int l = 1; l <= s - 1; ++l) ratio(l) = gammamat(s)(l) / gamma;
    for (int i = 1; i <= n; ++i) {
      double v = h * fs(i);
      for (int l = 1; l <= s - 1; ++l) v = v + ratio(l) * w.k(l)(i);
      w.r(i) = v;
    }
    {
      const platform::ScopedContext solving(describe_iteration_matrix, &at);
      LUdcmp::lu_solve_into(n, factors, w.pattern, w.r, w.k(s));
    }
    math::Vector& ks = w.k(s);
    for (int q = 1; q <= n; ++q) {
      double v = ks(q);
      for (int i = 1; i <= s - 1; ++i) v = v - ratio(i) * w.k(i)(q);
      ks(q) = v;
    }
  }

  for (int i = 1; i <= n; ++i) {
    double main = y(i);
    double embedded = y(i);
    for (int s = 1; s <= kStages; ++s) {
      if (coef(s) != 0.0) main = main + coef(s) * w.k(s)(i);
      if (embcoef(s) != 0.0) embedded = embedded + embcoef(s) * w.k(s)(i);
    }
    w.ynew(i) = main;
    w.err(i) = main - embedded;
  }
}

// The buffers of the driver, reshaped only when n changes.
StepWork& step_work(int n) {
  thread_local StepWork w(0);
  if (w.n() != n || w.m.rows() != n || w.yc.size() != n || w.yr.size() != n) w = StepWork(n);
  return w;
}

}  // namespace

Sgrk23Coefficients build_sgrk23() {
  Sgrk23Coefficients c;
  c.gammamat = lower_triangle();
  c.alphamat = lower_triangle();
  c.betamat = lower_triangle();
  c.coef = math::Vector(kStages);
  c.embcoef = math::Vector(kStages);

  const double g = 1 - std::sqrt(2.0) / 2;
  c.gamma = g;
  for (int i = 1; i <= kStages; ++i) c.betamat(i)(i) = g;
  for (int i = 1; i <= kStages; ++i) c.gammamat(i)(i) = g;
  c.alphamat(2)(1) = 1;
  c.betamat(2)(1) = 1 - g;
  c.coef(2) = g;
  c.coef(3) = 0;
  c.coef(1) = 1 - c.coef(2) - c.coef(3);
  c.c3 = kStageThreeNode;
  c.alphamat(3)(2) = c.c3 * (1 - c.c3);
  c.alphamat(3)(1) = c.c3 - c.alphamat(3)(2);
  const double c3_squared = c.c3 * c.c3;
  c.embcoef(3) = ((4 * g - 1) / 6) / (c3_squared - 1);
  c.embcoef(2) = kOneThird - c.embcoef(3) * c3_squared;
  c.embcoef(1) = 1 - c.embcoef(2) - c.embcoef(3);
  c.betamat(3)(2) = (kOneSixth - g + g * g) / (c.embcoef(3) * (1 - g));
  c.betamat(3)(1) = (1 - g) - c.betamat(3)(2);
  for (int i = 2; i <= kStages; ++i) {
    for (int j = 1; j <= i - 1; ++j) c.gammamat(i)(j) = c.betamat(i)(j) - c.alphamat(i)(j);
  }
  const double g_cubed = std::pow(g, 3);
  c.contractivity = -(kOneSixth - 1.5 * g + 3 * (g * g) - g_cubed) / g_cubed;
  return c;
}

std::string sgrk23_coefficient_text(const Sgrk23Coefficients& c) {
  using platform::strprintf;
  std::string text = "GRK coefficients in unit SGRK23\n";
  text += strprintf("stability parameter, gamma=%g\n", c.gamma);
  for (int i = 2; i <= kStages; ++i) {
    for (int j = 1; j <= i - 1; ++j)
      text += strprintf("alphamat[%d][%d]=%g\n", i, j, c.alphamat(i)(j));
  }
  for (int i = 1; i <= kStages; ++i) {
    for (int j = 1; j <= i; ++j) text += strprintf("betamat[%d][%d]=,%g\n", i, j, c.betamat(i)(j));
  }
  for (int i = 1; i <= kStages; ++i) {
    for (int j = 1; j <= i; ++j) text += strprintf("gammamat[%d][%d]=%g\n", i, j, c.gammamat(i)(j));
  }
  for (int i = 1; i <= kStages; ++i) text += strprintf("coef[%d]=%g\n", i, c.coef(i));
  for (int i = 1; i <= kStages; ++i) text += strprintf("embcoef[%d]=%g\n", i, c.embcoef(i));
  text += strprintf("Contractivity of embedded 3s3p method= %g\n", c.contractivity);
  return text;
}

math::Vector sgrk23_step(const problem::Network& network,
                         int n,
                         double x,
                         double h,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         const math::Vector& contls,
                         model::Handle rhs,
                         model::Handle jac,
                         const Triangle& alphamat,
                         const Triangle& gammamat,
                         const math::Vector& coef,
                         const math::Vector& embcoef) {
  StepWork w(n);
  step_into(network, n, x, h, y, parameter, contls, rhs, jac, alphamat, gammamat, coef, embcoef, w);
  math::Vector result(2 * n);
  for (int i = 1; i <= n; ++i) {
    result(i) = w.ynew(i);
    result(n + i) = w.err(i);
  }
  return result;
}

std::pair<double, double> sgrk23_norms(int n, const math::Vector& ynew, const math::Vector& err) {
  double se = 0.0;
  double sy = 0.0;
  for (int i = 1; i <= n; ++i) {
    se = se + err(i) * err(i);
    sy = sy + ynew(i) * ynew(i);
  }
  const double count = static_cast<double>(n);
  return {std::sqrt(se / count), std::sqrt(sy / count)};
}

IntegratorResult SGRK23(const problem::Network& network,
                        int n,
                        double x,
                        double xend,
                        double h,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        double abs_tol,
                        double rel_tol,
                        double err_prev,
                        int u1,
                        model::Handle rhs,
                        model::Handle jac,
                        int u2,
                        int u3,
                        const Triangle& alphamat,
                        const Triangle& gammamat,
                        const math::Vector& coef,
                        const math::Vector& embcoef) {
  IntegratorResult result;
  SGRK23_into(network, n, x, xend, h, y, parameter, contls, abs_tol, rel_tol, err_prev, u1, rhs,
              jac, u2, u3, alphamat, gammamat, coef, embcoef, result);
  return result;
}

void SGRK23_into(const problem::Network& network,
                 int n,
                 double x,
                 double xend,
                 double h,
                 const math::Vector& y,
                 const math::Vector& parameter,
                 const math::Vector& contls,
                 double abs_tol,
                 double rel_tol,
                 double err_prev,
                 int /*u1*/,
                 model::Handle rhs,
                 model::Handle jac,
                 int /*u2*/,
                 int /*u3*/,
                 const Triangle& alphamat,
                 const Triangle& gammamat,
                 const math::Vector& coef,
                 const math::Vector& embcoef,
                 IntegratorResult& result) {
  StepWork& w = step_work(n);
  double xc = x;
  math::Vector& yc = w.yc;
  yc = y;
  double xr = x;
  math::Vector& yr = w.yr;
  yr = y;
  double hc = h;
  double hs = h;
  StepResult previous = StepResult::kAccepted;  // the verdict on the attempt before
  bool shortened = false;
  double err = 0.0;
  if (h > 0 && xend < x) platform::write_text(kWrongDirection);
  ProgressWatch watch(kName, x, xend);
  while (xc < xend) {
    check_step_size(kName, xc, hc, xend);
    if (xc + hc >= xend) {
      shortened = true;
      hs = hc;
      hc = xend - xc;
    } else {
      shortened = false;
    }
    check_advance(kName, xc, hc, xend);
    watch.attempt(xc, hc);
    step_into(network, n, xc, hc, yc, parameter, contls, rhs, jac, alphamat, gammamat, coef,
              embcoef, w);
    const double x_new = xc + hc;
    const auto [ne, ny] = sgrk23_norms(n, w.ynew, w.err);
    err = ne / (abs_tol + rel_tol * ny);
    if (std::isnan(err)) {
      platform::fatal_error(platform::strprintf(
          "%s: the error estimate is not a number in the step from x=%g with step size h=%g", kName,
          xc, hc));
    }
    // An error ratio at or below kTinyError takes the largest factor, the
    // limit of the controller as err goes to 0. (A factor of 1 would shrink
    // every step by the safety factor, so that a right-hand side of zeros
    // could never get further than 10·h.)
    double fac = kFactorMax;
    if (err > kTinyError && err_prev != 0.0) {
      fac =
          std::pow(1.0 / err, kProportionalExponent) * std::pow(err_prev / err, kIntegralExponent);
    } else if (err > kTinyError) {
      fac = std::pow(1.0 / err, kProportionalExponent);
    }
    if (fac > kFactorMax) fac = kFactorMax;
    if (fac < kFactorMin) fac = kFactorMin;
    const StepResult verdict = fac < 1 ? StepResult::kRejected : StepResult::kAccepted;
    if (verdict == StepResult::kRejected) {
      xc = xr;
      yc = yr;
      hc = hc * (kSafety * fac);
    } else {
      err_prev = err;
      xr = xc;
      yr = yc;
      xc = x_new;
      std::swap(yc, w.ynew);
      if (previous == StepResult::kAccepted) hc = hc * (kSafety * fac);
      watch.reached(xc, hc);
      watch.show(hc, xc, yc, n < kProgressComponents ? n : kProgressComponents);
    }
    previous = verdict;
  }
  result.assign(n, shortened ? hs : hc, err, yc);
}

}  // namespace odeverc
