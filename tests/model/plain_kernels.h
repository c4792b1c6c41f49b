// The model kernels as first written, with full Kronecker-delta sums and a
// fresh vector or matrix per call: the oracle the fast kernels are compared
// with bit for bit. Test-only; they read the network they are given.
#pragma once

#include "math/one_based.h"
#include "model/model.h"
#include "problem/problem.h"

namespace plain_kernels {

using math::Matrix;
using math::Vector;
using model::kronecker_delta;

inline Vector sys_dervs_calc(const problem::Network& network,
                             int n,
                             const Vector& y,
                             const Vector& parameter) {
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  Vector result(n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const double w = y(reactant(j)) * parameter(j);
      result(i) = result(i) - w * kronecker_delta(reactant(j), i);
      result(i) = result(i) + w * kronecker_delta(product(j), i);
    }
  }
  return result;
}

inline Matrix pdYdtpY_statements(const problem::Network& network, const Vector& parameter) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  Matrix a(num_eqns, num_eqns);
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

inline Matrix pdYdtpk_statements(const problem::Network& network, const Vector& y) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  Matrix b(num_eqns, num_parms);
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

inline Vector variational_derivatives(const problem::Network& network,
                                      const Vector& y,
                                      const Vector& parameter) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const Vector f = sys_dervs_calc(network, num_eqns, y, parameter);
  const Matrix jac = pdYdtpY_statements(network, parameter);
  const Matrix kmat = pdYdtpk_statements(network, y);
  Vector result(num_eqns * (num_parms + 1));
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    for (int j = 1; j <= num_parms; ++j) {
      const int m = model::sens_index(i, j, num_eqns, num_parms);
      double sum = kmat(i, j);
      for (int l = 1; l <= num_eqns; ++l) {
        sum = sum + jac(i, l) * y(model::sens_index(l, j, num_eqns, num_parms));
      }
      result(m) = sum;
    }
  }
  return result;
}

inline Vector quasilinearization_derivatives(const problem::Network& network,
                                             int n,
                                             const Vector& y,
                                             const Vector& parameter) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const Vector f = sys_dervs_calc(network, num_eqns, y, parameter);
  const Matrix jac = pdYdtpY_statements(network, parameter);
  const Matrix kmat = pdYdtpk_statements(network, y);
  Vector result(n);
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    double dp = f(i);
    for (int j = 1; j <= num_eqns; ++j) dp = dp + jac(i, j) * (y(num_eqns + j) - y(j));
    for (int j = 1; j <= num_parms; ++j) dp = dp - kmat(i, j) * parameter(j);
    result(num_eqns + i) = dp;
  }
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const int m = model::homog_index(i, j, num_eqns, num_parms);
      for (int l = 1; l <= num_eqns; ++l) {
        result(m) = result(m) + jac(i, l) * y(model::homog_index(l, j, num_eqns, num_parms));
      }
    }
  }
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const int m = model::homog_index(i, j, num_eqns, num_parms);
      result(m) = result(m) + kmat(i, j);
    }
  }
  return result;
}

// One-sided differences of rhs, perturbing components 1 .. num_perturbed in
// turn and restoring each by subtracting its step.
template <class Rhs>
Matrix difference_quotients(Rhs rhs, int num_perturbed, int n, const Vector& y) {
  Vector work = y;
  const Vector f0 = rhs(work);
  Matrix r(n, n);
  for (int i = 1; i <= num_perturbed; ++i) {
    double delta = work(i) == 0.0 ? 1e-06 : 0.001 * work(i);
    if (delta == 0.0) delta = 1e-06;
    work(i) = work(i) + delta;
    const Vector f1 = rhs(work);
    for (int j = 1; j <= n; ++j) r(i, j) = (f1(j) - f0(j)) / delta;
    work(i) = work(i) - delta;
  }
  return r;
}

}  // namespace plain_kernels
