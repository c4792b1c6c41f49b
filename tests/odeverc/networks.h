// Test systems of the integrator tests: first-order reaction networks with
// exact Jacobians, their sensitivity and quasilinearization systems, and
// reference solutions (matrix exponential, closed forms).
#pragma once

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "math/one_based.h"
#include "model/model.h"
#include "problem/problem.h"

namespace math {
// Test failure messages show vectors as their entries.
inline void PrintTo(const Vector& v, std::ostream* os) {
  *os << "{";
  for (int i = 1; i <= v.size(); ++i) *os << (i > 1 ? ", " : "") << v(i);
  *os << "}";
}
}  // namespace math

namespace odeverc_test {

// Reaction j turns component reactant[j] into product[j] at rate k(j)·y(reactant[j]).
struct Network {
  int species = 0;
  std::vector<int> reactant;
  std::vector<int> product;
  int reactions() const { return static_cast<int>(reactant.size()); }
};

// The network the routines below evaluate; each test sets it. They ignore
// the model network they are handed (kUnusedNetwork).
inline Network network;
inline const problem::Network kUnusedNetwork{};

// A(i, l) = ∂f_i/∂y_l (row = equation).
inline math::Matrix rate_matrix(const math::Vector& k) {
  math::Matrix a(network.species, network.species);
  for (int j = 1; j <= network.reactions(); ++j) {
    const int r = network.reactant[static_cast<std::size_t>(j - 1)];
    const int p = network.product[static_cast<std::size_t>(j - 1)];
    a(r, r) -= k(j);
    a(p, r) += k(j);
  }
  return a;
}

// B(i, j) = ∂f_i/∂k_j.
inline math::Matrix rate_constant_partials(const math::Vector& y) {
  math::Matrix b(network.species, network.reactions());
  for (int j = 1; j <= network.reactions(); ++j) {
    const int r = network.reactant[static_cast<std::size_t>(j - 1)];
    const int p = network.product[static_cast<std::size_t>(j - 1)];
    b(r, j) -= y(r);
    b(p, j) += y(r);
  }
  return b;
}

inline math::Vector network_rhs(const problem::Network&,
                                int n,
                                double,
                                const math::Vector& y,
                                const math::Vector& k,
                                const math::Vector&) {
  const math::Matrix a = rate_matrix(k);
  math::Vector f(n);
  for (int i = 1; i <= network.species; ++i) {
    for (int l = 1; l <= network.species; ++l) f(i) += a(i, l) * y(l);
  }
  return f;
}

// Row = component perturbed: R(i, j) = ∂f_j/∂y_i.
inline math::Matrix network_jacobian(const problem::Network&,
                                     int n,
                                     double,
                                     const math::Vector&,
                                     const math::Vector& k,
                                     const math::Vector&) {
  const math::Matrix a = rate_matrix(k);
  math::Matrix r(n, n);
  for (int i = 1; i <= network.species; ++i) {
    for (int j = 1; j <= network.species; ++j) r(i, j) = a(j, i);
  }
  return r;
}

// y' = f, S' = A·S + B with S(i, j) at N + (i-1)·P + j.
inline math::Vector sensitivity_rhs(const problem::Network&,
                                    int,
                                    double,
                                    const math::Vector& y,
                                    const math::Vector& k,
                                    const math::Vector&) {
  const int big_n = network.species;
  const int p = network.reactions();
  const math::Matrix a = rate_matrix(k);
  const math::Matrix b = rate_constant_partials(y);
  math::Vector f(big_n * (p + 1));
  for (int i = 1; i <= big_n; ++i) {
    for (int l = 1; l <= big_n; ++l) f(i) += a(i, l) * y(l);
    for (int j = 1; j <= p; ++j) {
      double v = b(i, j);
      for (int l = 1; l <= big_n; ++l) v += a(i, l) * y(model::sens_index(l, j, big_n, p));
      f(model::sens_index(i, j, big_n, p)) = v;
    }
  }
  return f;
}

// x' = f(x), p' = f(x) + A·(p − x) − B·k, H' = A·H + B.
inline math::Vector quasilinear_rhs(const problem::Network&,
                                    int n,
                                    double,
                                    const math::Vector& y,
                                    const math::Vector& k,
                                    const math::Vector&) {
  const int big_n = network.species;
  const int p = network.reactions();
  const math::Matrix a = rate_matrix(k);
  const math::Matrix b = rate_constant_partials(y);
  math::Vector f(n);
  for (int i = 1; i <= big_n; ++i) {
    double fx = 0.0;
    for (int l = 1; l <= big_n; ++l) fx += a(i, l) * y(l);
    f(i) = fx;
    double fp = fx;
    for (int l = 1; l <= big_n; ++l) fp += a(i, l) * (y(big_n + l) - y(l));
    for (int j = 1; j <= p; ++j) fp -= b(i, j) * k(j);
    f(big_n + i) = fp;
    for (int j = 1; j <= p; ++j) {
      double v = b(i, j);
      for (int l = 1; l <= big_n; ++l) v += a(i, l) * y(model::homog_index(l, j, big_n, p));
      f(model::homog_index(i, j, big_n, p)) = v;
    }
  }
  return f;
}

// One-sided difference quotients, row = component perturbed (the systems
// above are linear in the state, so they are exact up to rounding).
template <model::SystemFn F>
math::Matrix difference_jacobian(const problem::Network& model_network,
                                 int n,
                                 double t,
                                 const math::Vector& y,
                                 const math::Vector& k,
                                 const math::Vector& c) {
  const math::Vector f0 = F(model_network, n, t, y, k, c);
  math::Matrix r(n, n);
  for (int i = 1; i <= n; ++i) {
    math::Vector yp = y;
    const double d = y(i) == 0.0 ? 1e-6 : 1e-3 * y(i);
    yp(i) += d;
    const math::Vector f1 = F(model_network, n, t, yp, k, c);
    for (int j = 1; j <= n; ++j) r(i, j) = (f1(j) - f0(j)) / d;
  }
  return r;
}

inline math::Vector zero_rhs(const problem::Network&,
                             int n,
                             double,
                             const math::Vector&,
                             const math::Vector&,
                             const math::Vector&) {
  return math::Vector(n);
}
inline math::Matrix zero_jacobian(const problem::Network&,
                                  int n,
                                  double,
                                  const math::Vector&,
                                  const math::Vector&,
                                  const math::Vector&) {
  return math::Matrix(n, n);
}
inline math::Vector nan_rhs(const problem::Network&,
                            int n,
                            double,
                            const math::Vector&,
                            const math::Vector&,
                            const math::Vector&) {
  return math::Vector(n, std::numeric_limits<double>::quiet_NaN());
}

inline const model::RoutineRecord kNetwork{"network", network_rhs, nullptr, nullptr, 5};
inline const model::RoutineRecord kNetworkJacobian{"network_jacobian", nullptr, nullptr,
                                                   network_jacobian, 5};
inline const model::RoutineRecord kSensitivity{"sensitivity", sensitivity_rhs, nullptr, nullptr, 5};
inline const model::RoutineRecord kSensitivityJacobian{"sensitivity_jacobian", nullptr, nullptr,
                                                       difference_jacobian<sensitivity_rhs>, 5};
inline const model::RoutineRecord kQuasilinear{"quasilinear", quasilinear_rhs, nullptr, nullptr, 5};
inline const model::RoutineRecord kQuasilinearJacobian{"quasilinear_jacobian", nullptr, nullptr,
                                                       difference_jacobian<quasilinear_rhs>, 5};
inline const model::RoutineRecord kZero{"zero", zero_rhs, nullptr, nullptr, 5};
inline const model::RoutineRecord kZeroJacobian{"zero_jacobian", nullptr, nullptr, zero_jacobian,
                                                5};
inline const model::RoutineRecord kNan{"nan", nan_rhs, nullptr, nullptr, 5};

// exp(t·A)·y0 by its Taylor series in long double (for moderate ‖t·A‖).
inline math::Vector exponential_solution(const math::Matrix& a, double t, const math::Vector& y0) {
  const int n = y0.size();
  std::vector<long double> sum(static_cast<std::size_t>(n));
  std::vector<long double> term(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    sum[static_cast<std::size_t>(i - 1)] = term[static_cast<std::size_t>(i - 1)] = y0(i);
  for (int m = 1; m <= 80; ++m) {
    std::vector<long double> next(static_cast<std::size_t>(n), 0.0L);
    for (int i = 1; i <= n; ++i) {
      for (int l = 1; l <= n; ++l) {
        next[static_cast<std::size_t>(i - 1)] +=
            static_cast<long double>(a(i, l)) * term[static_cast<std::size_t>(l - 1)];
      }
      next[static_cast<std::size_t>(i - 1)] *= static_cast<long double>(t) / m;
    }
    term = next;
    for (int i = 1; i <= n; ++i)
      sum[static_cast<std::size_t>(i - 1)] += term[static_cast<std::size_t>(i - 1)];
  }
  math::Vector y(n);
  for (int i = 1; i <= n; ++i) y(i) = static_cast<double>(sum[static_cast<std::size_t>(i - 1)]);
  return y;
}

// Consecutive reactions 1 → 2 → 3 (k1 ≠ k2) from (y0, 0, 0) at time 0.
inline math::Vector consecutive_solution(double k1, double k2, double y0, double t) {
  const double e1 = std::exp(-k1 * t);
  const double e2 = std::exp(-k2 * t);
  const double y1 = y0 * e1;
  const double y2 = y0 * k1 / (k2 - k1) * (e1 - e2);
  return {y1, y2, y0 - y1 - y2};
}

inline double max_difference(const math::Vector& a, const math::Vector& b, int n) {
  double d = 0.0;
  for (int i = 1; i <= n; ++i) d = std::fmax(d, std::fabs(a(i) - b(i)));
  return d;
}

}  // namespace odeverc_test
