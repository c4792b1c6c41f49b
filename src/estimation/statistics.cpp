// Statistics of a fitted pass.
#include "estimation/statistics.h"

#include <cmath>
#include <utility>

#include "LUdcmp/lu.h"
#include "estimation/normal.h"
#include "math/math.h"
#include "odeverc/integrate.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "problem/problem.h"

namespace estimation {

namespace {

// Derives a pass's statistics in a chain: the residual sum of squares and the degrees of freedom
// give the variance, which scales the inverted normal matrix into the covariance matrix, whose
// diagonal gives deviations and limits. That chain does not test its numbers for infinity or NaN;
// first_non_finite does so afterwards, on the finished statistics and the same solutions. Indexes
// start at 1 throughout.
constexpr double kPercent = 100.0;

}  // namespace

Statistics compute_statistics(const math::Vector& parameter,
                              const odeverc::Solutions& yv,
                              const math::MeasTable& yexp,
                              const math::MeasTable& wf,
                              const math::MeasTable& factors,
                              int num_exps,
                              int num_meas,
                              const math::IntVector& num_pts,
                              const math::IntVector& meas_vars,
                              int num_eqns,
                              int num_parms,
                              NormalProgress* progress) {
  Statistics s;
  s.ssr = sum_sq_residuals(yexp, yv, num_exps, num_meas, num_pts, meas_vars);
  // This counts time points, not values, and adds to the member, which must therefore start at
  // zero.
  for (int e = 1; e <= num_exps; ++e) s.num_measurements = s.num_measurements + num_pts(e);
  // For example, experiments of 10 and 8 points with 2 measured variables and 3 constants give 18
  // * 2 - 3 = 33.
  s.dof = s.num_measurements * num_meas - num_parms;
  // This must come before the division below: 3 values for 3 constants would leave 0 to divide by.
  if (s.dof <= 0) {
    platform::fatal_error(platform::strprintf(
        "statistics of the fit: %d measured values (%d points x %d measured variables) leave "
        "%d degrees of freedom for %d rate constants; at least 1 is needed",
        s.num_measurements * num_meas, s.num_measurements, num_meas, s.dof, num_parms));
  }
  s.variance = s.ssr / static_cast<double>(s.dof);

  const math::Matrix a = normal_matrix(NormalKind::covariance, num_eqns, num_parms, num_exps,
                                       num_meas, num_pts, meas_vars, wf, factors, yv, progress);
  const math::Matrix c = LUdcmp::invert_matrix(num_parms, a);
  s.var = math::Matrix(num_parms, num_parms);
  for (int k = 1; k <= num_parms; ++k) {
    // With a variance of 0.5, an inverse element of 0.08 becomes a covariance of 0.04, and on the
    // diagonal that is a standard deviation of 0.2.
    for (int m = 1; m <= num_parms; ++m) s.var(k, m) = s.variance * c(k, m);
  }

  s.std_dev = math::Vector(num_parms);
  s.percent_dev = math::Vector(num_parms);
  s.lower_limit = math::Vector(num_parms);
  s.upper_limit = math::Vector(num_parms);
  for (int k = 1; k <= num_parms; ++k) {
    // The magnitude is taken because the root of a negative diagonal element would be NaN.
    s.std_dev(k) = std::sqrt(math::absolute(s.var(k, k)));
    // A constant of exactly 0 has no relative deviation, so 0 is stored instead of dividing by it.
    // The sign of the constant carries over: -0.5 with a deviation of 0.02 gives -4.
    s.percent_dev(k) = parameter(k) != 0.0 ? kPercent * s.std_dev(k) / parameter(k) : 0.0;
    s.lower_limit(k) = parameter(k) - kConfidenceFactor * s.std_dev(k);
    s.upper_limit(k) = parameter(k) + kConfidenceFactor * s.std_dev(k);
  }
  return s;
}

std::string first_non_finite(const Statistics& s,
                             const math::Vector& parameter,
                             const odeverc::Solutions& yv,
                             int num_exps,
                             int num_meas,
                             const math::IntVector& num_pts,
                             const math::IntVector& meas_vars) {
  using platform::strprintf;
  // Solutions hold a column per component, so meas_vars translates the measured variable; the
  // message gives the translated number, so if meas_vars(2) is 5 it says component 5.
  for (int e = 1; e <= num_exps; ++e) {
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const double y = yv(e)(j, meas_vars(l));
        if (!std::isfinite(y)) {
          return strprintf("the calculated value of experiment %d, point %d, component %d = %g", e,
                           j, meas_vars(l), y);
        }
      }
    }
  }
  // ssr is tested before the variance computed from it, so the message names the earlier quantity.
  if (!std::isfinite(s.ssr)) return strprintf("ssr = %g", s.ssr);
  if (!std::isfinite(s.variance)) return strprintf("variance = %g", s.variance);
  const std::pair<const char*, const math::Vector*> columns[] = {
      {"parameter", &parameter},       {"std_dev", &s.std_dev},
      {"percent_dev", &s.percent_dev}, {"lower_limit", &s.lower_limit},
      {"upper_limit", &s.upper_limit},
  };
  // All columns of one constant are tested before the next constant, so a bad upper_limit[1] is
  // named ahead of a bad std_dev[2]. Each column must have at least as many elements as parameter.
  for (int k = 1; k <= parameter.size(); ++k) {
    for (const auto& [name, column] : columns) {
      const double x = (*column)(k);
      if (!std::isfinite(x)) return strprintf("%s[%d] = %g", name, k, x);
    }
  }
  return "";
}

}  // namespace estimation
