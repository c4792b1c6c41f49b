// Verner's explicit Runge-Kutta pair of orders 5 and 6 (J. H. Verner, SIAM J.
// Numer. Anal. 15 (1978) 772-790): tables, one step, error ratio, driver.
#include "odeverc/verner.h"

#include <cmath>
#include <string>
#include <utility>

#include "odeverc/driver_common.h"
#include "platform/console.h"

namespace odeverc {

VernerTables verner;

namespace {

constexpr int kStages = 8;

// The tableau, every non-integral entry the exact fraction rounded to 16
// significant digits.
constexpr double kNodes[kStages] = {0.0,
                                    0.1666666666666667,
                                    0.2666666666666667,
                                    0.6666666666666667,
                                    0.8333333333333333,
                                    1.0,
                                    0.06666666666666667,
                                    1.0};
constexpr double kCoupling[kStages][kStages - 1] = {
    {0.0},
    {0.1666666666666667},
    {0.05333333333333333, 0.2133333333333333},
    {0.8333333333333333, -2.666666666666667, 2.5},
    {-2.578125, 9.166666666666667, -6.640625, 0.8854166666666667},
    {2.4, -8.0, 6.560457516339869, -0.3055555555555556, 0.3450980392156863},
    {-0.5508666666666667, 1.653333333333333, -0.9455882352941176, -0.324, 0.2337882352941176, 0.0},
    {2.035465116279070, -6.976744186046512, 5.648179814561484, -0.1373815676141258,
     0.2863022661036103, 0.0, 0.1441785567164738}};
constexpr double kSixthOrderWeights[kStages] = {0.075,
                                                0.0,
                                                0.3899286987522282,
                                                0.3194444444444444,
                                                0.1350383631713555,
                                                0.0,
                                                0.01078329882677709,
                                                0.06980519480519481};
constexpr double kFifthOrderWeights[kStages] = {
    0.08125, 0.0, 0.3968917112299465, 0.3125, 0.1411764705882353, 0.06818181818181818, 0.0, 0.0};

// Step-size control: safety factor 0.5^0.2, exponent 1/6, factor bounds.
constexpr double kSafety = 0.8705505632961241;
constexpr double kExponent = 0.1666666666666667;
constexpr double kFactorMax = 1.5;
constexpr double kFactorMin = 0.5;

// Clipping of the squared norms of the error ratio.
constexpr double kErrorCap = 1e+150;
constexpr double kErrorSquareCap = 1e+300;
constexpr double kSolutionFloor = 1e-150;
constexpr double kSolutionSquareFloor = 1e-300;

constexpr int kProgressComponents = 4;
constexpr const char* kName = "dverk";

// Buffers of one step, kept by the driver from step to step (and, per
// thread, from call to call: see step_work).
struct StepWork {
  explicit StepWork(int n) : k(kStages), ys(n), ynew(n), err(n), yc(n), yr(n) {}
  int n() const { return ys.size(); }
  math::OneBased<math::Vector> k;  // k(s): the right-hand side of stage s
  math::Vector ys;
  math::Vector ynew;
  math::Vector err;
  math::Vector yc;  // the driver's state at xc
  math::Vector yr;  // and at the start of the last accepted step
};

// One step of the pair into w.ynew and w.err. Each entry takes its terms in
// stage order; the loops run over the entries of one stage at a time.
void step_into(const problem::Network& network,
               const VernerTables& t,
               int n,
               double x,
               double h,
               const math::Vector& y,
               const math::Vector& parameter,
               const math::Vector& contls,
               model::Handle rhs,
               StepWork& w) {
  const std::size_t count = static_cast<std::size_t>(n);
  const double* y0 = y.data();
  for (int s = 1; s <= kStages; ++s) {
    const double xs = x + (t.dverk_nodes(s) * h);
    const math::Vector& row = t.dverk_matrix(s);
    double* ys = w.ys.data();
    for (std::size_t j = 0; j < count; ++j) ys[j] = y0[j];
    for (int i = 1; i <= s - 1; ++i) {
      const double ah = row(i) * h;
      const double* ki = w.k(i).data();
      for (std::size_t j = 0; j < count; ++j) ys[j] = ys[j] + ah * ki[j];
    }
    model::call_system_into(rhs, network, n, xs, w.ys, parameter, contls, w.k(s));
    check_rhs(kName, n, w.k(s), x, h);
  }
  // The weights times h: bh(s) = b_s·h, dh(s) = (b_s − b̂_s)·h.
  math::FixedOneBased<double, kStages> bh;
  math::FixedOneBased<double, kStages> dh;
  for (int i = 1; i <= kStages; ++i) {
    bh(i) = t.dverk_coef(i) * h;
    dh(i) = (t.dverk_coef(i) - t.dverk_embcoef(i)) * h;
  }
  double* v = w.ynew.data();
  double* e = w.err.data();
  const double* k1 = w.k(1).data();
  const double bh1 = bh(1);
  const double dh1 = dh(1);
  for (std::size_t j = 0; j < count; ++j) {
    v[j] = y0[j] + bh1 * k1[j];
    e[j] = 0.0 + dh1 * k1[j];
  }
  for (int i = 3; i <= kStages; ++i) {
    const double* ki = w.k(i).data();
    const double bhi = bh(i);
    const double dhi = dh(i);
    for (std::size_t j = 0; j < count; ++j) {
      v[j] = v[j] + bhi * ki[j];
      e[j] = e[j] + dhi * ki[j];
    }
  }
}

// The buffers of the driver, reshaped only when n changes.
StepWork& step_work(int n) {
  thread_local StepWork w(0);
  if (w.n() != n || w.ynew.size() != n || w.err.size() != n || w.yc.size() != n ||
      w.yr.size() != n) {
    w = StepWork(n);
  }
  return w;
}

}  // namespace

VernerTables build_verner() {
  VernerTables t;
  t.dverk_nodes = math::Vector(kStages);
  t.dverk_matrix = math::OneBased<math::Vector>(kStages);
  t.dverk_coef = math::Vector(kStages);
  t.dverk_embcoef = math::Vector(kStages);
  for (int s = 1; s <= kStages; ++s) {
    t.dverk_nodes(s) = kNodes[s - 1];
    t.dverk_coef(s) = kSixthOrderWeights[s - 1];
    t.dverk_embcoef(s) = kFifthOrderWeights[s - 1];
    const int len = s == 1 ? 1 : s - 1;
    math::Vector row(len);
    for (int i = 1; i <= len; ++i) row(i) = kCoupling[s - 1][i - 1];
    t.dverk_matrix(s) = row;
  }
  return t;
}

void write_notice() {
  platform::write_text("ratefit integrators (odeverc), the ratefit project, 2026\n");
}

math::Vector dverk_step(const problem::Network& network,
                        int n,
                        double x,
                        double h,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        model::Handle rhs) {
  StepWork w(n);
  step_into(network, verner, n, x, h, y, parameter, contls, rhs, w);
  math::Vector result(2 * n);
  for (int j = 1; j <= n; ++j) {
    result(j) = w.ynew(j);
    result(n + j) = w.err(j);
  }
  return result;
}

double dverk_error_norm(
    int n, double abs_tol, double rel_tol, const math::Vector& ynew, const math::Vector& err) {
  double se = 0.0;
  double sy = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double v = std::fabs(err(i));
    if (v <= kErrorCap) {
      se = se + v * v;
    } else {
      se = se + kErrorSquareCap;
    }
    const double w = std::fabs(ynew(i));
    if (w >= kSolutionFloor) {
      sy = sy + w * w;
    } else {
      sy = sy + kSolutionSquareFloor;
    }
  }
  const double count = static_cast<double>(n);
  return std::sqrt(se / count) / (abs_tol + rel_tol * std::sqrt(sy / count));
}

IntegratorResult dverk(const problem::Network& network,
                       int n,
                       double x,
                       double xend,
                       double h,
                       const math::Vector& y,
                       const math::Vector& parameter,
                       const math::Vector& contls,
                       double abs_tol,
                       double rel_tol,
                       model::Handle rhs) {
  IntegratorResult result;
  dverk_into(network, n, x, xend, h, y, parameter, contls, abs_tol, rel_tol, rhs, result);
  return result;
}

void dverk_into(const problem::Network& network,
                int n,
                double x,
                double xend,
                double h,
                const math::Vector& y,
                const math::Vector& parameter,
                const math::Vector& contls,
                double abs_tol,
                double rel_tol,
                model::Handle rhs,
                IntegratorResult& result) {
  StepWork& w = step_work(n);
  double xc = x;
  math::Vector& yc = w.yc;
  yc = y;
  double xr = x;
  math::Vector& yr = w.yr;
  yr = y;
  double hc = h;
  double fac = 1.0;
  double err = 1.0;
  if (h > 0 && xend < x) platform::write_text(kWrongDirection);
  ProgressWatch watch(kName, x, xend);
  while (xc < xend) {
    check_step_size(kName, xc, hc, xend);
    if (xc + hc >= xend) hc = xend - xc;
    check_advance(kName, xc, hc, xend);
    watch.attempt(xc, hc);
    step_into(network, verner, n, xc, hc, yc, parameter, contls, rhs, w);
    err = dverk_error_norm(n, abs_tol, rel_tol, w.ynew, w.err);
    fac = err > 0 ? std::pow(1.0 / err, kExponent) : kFactorMax;
    if (fac > kFactorMax) fac = kFactorMax;
    if (fac < kFactorMin) fac = kFactorMin;
    const StepResult verdict = fac >= 1 ? StepResult::kAccepted : StepResult::kRejected;
    if (verdict == StepResult::kAccepted) {
      xr = xc;
      yr = yc;
      xc = xc + hc;
      std::swap(yc, w.ynew);
      watch.reached(xc, hc);
      watch.show(hc, xc, yc, n < kProgressComponents ? n : kProgressComponents);
    } else {
      xc = xr;
      yc = yr;
    }
    hc = hc * (kSafety * fac);
  }
  result.assign(n, hc, err, yc);
}

}  // namespace odeverc
