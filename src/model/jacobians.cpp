// Difference-quotient Jacobians of the three model systems: one-sided
// differences, one row per perturbed component (R[i][j] ≈ ∂f_j/∂y_i).
#include <cassert>

#include "input/problem.h"
#include "model/model.h"

namespace model {

namespace {

constexpr double kAbsoluteStep = 1e-06;  // step of a component that is exactly 0
constexpr double kRelativeStep = 0.001;  // step of any other component, times its value

// The step for a component of value yi. A nonzero component so small that the
// relative step underflows to 0 takes the absolute step, so that no quotient
// is ever divided by 0.
double perturbation(double yi) {
  if (yi == 0.0) return kAbsoluteStep;
  const double step = kRelativeStep * yi;
  return step == 0.0 ? kAbsoluteStep : step;
}

// Perturbs components 1 .. num_perturbed of y in increasing order, each from
// the vector left by the previous one (restored by subtracting its step), and
// differences rhs against its value at the unperturbed y. Rows beyond
// num_perturbed stay 0.
math::Matrix difference_quotients(Handle rhs, int num_perturbed, int n, double t,
                                  const math::Vector& y, const math::Vector& parameter,
                                  const math::Vector& contls) {
  assert(0 <= num_perturbed && num_perturbed <= n);
  assert(y.size() >= num_perturbed);
  math::Vector work = y;
  const math::Vector f0 = call_system(rhs, n, t, work, parameter, contls);
  assert(f0.size() >= n);
  math::Matrix r(n, n);
  for (int i = 1; i <= num_perturbed; ++i) {
    const double delta = perturbation(work(i));
    work(i) = work(i) + delta;
    const math::Vector f1 = call_system(rhs, n, t, work, parameter, contls);
    assert(f1.size() >= n);
    for (int j = 1; j <= n; ++j) {
      r(i, j) = (f1(j) - f0(j)) / delta;
    }
    work(i) = work(i) - delta;
  }
  return r;
}

}  // namespace

math::Matrix jacobian_systemeqns(int n, double t, const math::Vector& y,
                                 const math::Vector& parameter, const math::Vector& contls) {
  return difference_quotients(handles.sys_dervs_calc, input::problem.num_eqns, n, t, y,
                              parameter, contls);
}

math::Matrix jacobian_variationaleqns(int n, double t, const math::Vector& y,
                                      const math::Vector& parameter, const math::Vector& contls) {
  return difference_quotients(handles.variational_derivatives, n, n, t, y, parameter, contls);
}

math::Matrix jacobian_quasilinearizationeqns(int n, double t, const math::Vector& y,
                                             const math::Vector& parameter,
                                             const math::Vector& contls) {
  return difference_quotients(handles.quasilinearization_derivatives, n, n, t, y, parameter,
                              contls);
}

}  // namespace model
