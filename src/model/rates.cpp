// Rate equations of a first-order reaction network, their analytic partial
// derivatives, and the right-hand sides of the variational (sensitivity) and
// quasilinearization systems built from them.
#include <cassert>

#include "input/problem.h"
#include "model/model.h"

namespace model {

namespace {

// The reaction lists must name components 1 .. N; the state must hold the N
// concentrations. Both are checked before any model evaluation.
void assert_network_fits(const math::Vector& y) {
  const input::ProblemRecord& pr = input::problem;
  assert(pr.reactant.size() == pr.num_parms && pr.product.size() == pr.num_parms);
  assert(y.size() >= pr.num_eqns);
#ifndef NDEBUG
  for (int j = 1; j <= pr.num_parms; ++j) {
    assert(1 <= pr.reactant(j) && pr.reactant(j) <= pr.num_eqns);
    assert(1 <= pr.product(j) && pr.product(j) <= pr.num_eqns);
  }
#endif
  (void)y;
  (void)pr;
}

// The rates F, their derivatives J = dF/dy and K = dF/dk at the
// concentrations (the first N entries of y), evaluated through the handles
// once each, in this order.
struct Linearization {
  math::Vector f;
  math::Matrix jac;
  math::Matrix kmat;
};

Linearization linearize(double t, const math::Vector& y, const math::Vector& parameter) {
  const math::Vector no_contls;
  Linearization lin;
  lin.f = call_system(handles.sys_dervs_calc, input::problem.num_eqns, t, y, parameter,
                      no_contls);
  lin.jac = call_partials(handles.pdYdtpY_statements, t, y, parameter, handles.sys_dervs_calc);
  lin.kmat = call_partials(handles.pdYdtpk_statements, t, y, parameter, handles.sys_dervs_calc);
  return lin;
}

}  // namespace

math::Vector sys_dervs_calc(int n, double /*t*/, const math::Vector& y,
                            const math::Vector& parameter, const math::Vector& /*contls*/) {
  assert_network_fits(y);
  assert(n >= 0);
  const int num_parms = input::problem.num_parms;
  const math::IntVector& reactant = input::problem.reactant;
  const math::IntVector& product = input::problem.product;
  assert(parameter.size() >= num_parms);
  math::Vector result(n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const double w = y(reactant(j)) * parameter(j);
      result(i) = result(i) - w * kronecker_delta(reactant(j), i);
      result(i) = result(i) + w * kronecker_delta(product(j), i);
    }
  }
  return result;
}

math::Matrix pdYdtpY_statements(double /*t*/, const math::Vector& y,
                                const math::Vector& parameter, Handle /*rhs*/) {
  assert_network_fits(y);
  const int num_eqns = input::problem.num_eqns;
  const int num_parms = input::problem.num_parms;
  const math::IntVector& reactant = input::problem.reactant;
  const math::IntVector& product = input::problem.product;
  assert(parameter.size() >= num_parms);
  math::Matrix a(num_eqns, num_eqns);
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_eqns; ++j) {
      for (int l = 1; l <= num_parms; ++l) {
        const double k = parameter(l);
        a(j, i) = a(j, i) - k * kronecker_delta(reactant(l), j) * kronecker_delta(reactant(l), i);
        a(j, i) = a(j, i) + k * kronecker_delta(product(l), j) * kronecker_delta(reactant(l), i);
      }
    }
  }
  return a;
}

math::Matrix pdYdtpk_statements(double /*t*/, const math::Vector& y,
                                const math::Vector& /*parameter*/, Handle /*rhs*/) {
  assert_network_fits(y);
  const int num_eqns = input::problem.num_eqns;
  const int num_parms = input::problem.num_parms;
  const math::IntVector& reactant = input::problem.reactant;
  const math::IntVector& product = input::problem.product;
  math::Matrix b(num_eqns, num_parms);
  for (int i = 1; i <= num_parms; ++i) {
    for (int j = 1; j <= num_eqns; ++j) {
      for (int l = 1; l <= num_parms; ++l) {
        const double c = y(reactant(l));
        b(j, i) = b(j, i) - c * kronecker_delta(reactant(l), j) * kronecker_delta(l, i);
        b(j, i) = b(j, i) + c * kronecker_delta(product(l), j) * kronecker_delta(l, i);
      }
    }
  }
  return b;
}

math::Vector variational_derivatives(int /*n*/, double t, const math::Vector& y,
                                     const math::Vector& parameter,
                                     const math::Vector& /*contls*/) {
  const int num_eqns = input::problem.num_eqns;
  const int num_parms = input::problem.num_parms;
  assert(y.size() >= num_eqns * (num_parms + 1));
  const Linearization lin = linearize(t, y, parameter);
  const math::Vector& f = lin.f;
  const math::Matrix& jac = lin.jac;
  const math::Matrix& kmat = lin.kmat;

  math::Vector result(num_eqns * (num_parms + 1));
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    for (int j = 1; j <= num_parms; ++j) {
      const int m = sens_index(i, j, num_eqns, num_parms);
      // dS[i][j]/dt = K[i][j] + sum over l of J[i][l] * S[l][j], from K up.
      double sum = kmat(i, j);
      for (int l = 1; l <= num_eqns; ++l) {
        sum = sum + jac(i, l) * y(sens_index(l, j, num_eqns, num_parms));
      }
      result(m) = sum;
    }
  }
  return result;
}

math::Vector quasilinearization_derivatives(int n, double t, const math::Vector& y,
                                            const math::Vector& parameter,
                                            const math::Vector& /*contls*/) {
  const int num_eqns = input::problem.num_eqns;
  const int num_parms = input::problem.num_parms;
  [[maybe_unused]] const int length = num_eqns * (num_parms + 2);
  assert(n >= length);
  assert(y.size() >= length);
  assert(parameter.size() >= num_parms);
  const Linearization lin = linearize(t, y, parameter);
  const math::Vector& f = lin.f;
  const math::Matrix& jac = lin.jac;
  const math::Matrix& kmat = lin.kmat;

  math::Vector result(n);
  // Reference solution x and particular solution p:
  // dx/dt = F, dp/dt = (F + J·(p - x)) - K·k, each sum taken in index order.
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    double dp = f(i);
    for (int j = 1; j <= num_eqns; ++j) {
      dp = dp + jac(i, j) * (y(num_eqns + j) - y(j));
    }
    for (int j = 1; j <= num_parms; ++j) {
      dp = dp - kmat(i, j) * parameter(j);
    }
    result(num_eqns + i) = dp;
  }
  // Homogeneous solutions: dH/dt = J·H + K, the sum over l first, K last.
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const int m = homog_index(i, j, num_eqns, num_parms);
      for (int l = 1; l <= num_eqns; ++l) {
        result(m) = result(m) + jac(i, l) * y(homog_index(l, j, num_eqns, num_parms));
      }
    }
  }
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const int m = homog_index(i, j, num_eqns, num_parms);
      result(m) = result(m) + kmat(i, j);
    }
  }
  return result;
}

}  // namespace model
