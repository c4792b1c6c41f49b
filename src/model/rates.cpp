// Rate equations of a first-order reaction network, their analytic partial
// derivatives, and the right-hand sides of the variational (sensitivity) and
// quasilinearization systems built from them.
//
// The rate equations are written with Kronecker deltas: element i of F sums
// over every reaction j the terms −w·δ(reactant j, i) and +w·δ(product j, i),
// w = y(reactant j)·k(j). The kernels here visit only the terms whose deltas
// are 1, in the same order, so every element receives the same additions in
// the same order as the full sums. A skipped term is x·0, which is ±0 when x
// is finite, and adding ±0 changes nothing: every accumulator starts at +0
// (or at an element built that way) and a sum of IEEE doubles is −0 only when
// both addends are −0, so no accumulator is ever −0. When a skipped factor x
// is not finite, x·0 is NaN and the full sums are not zero-skippable; such
// inputs take the full sums, kept below as they are written. (The sign of a
// NaN that meets another NaN depends on the operand order the compiler
// picks, so only the full sums, in their written form, see NaN operands.)
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "math/reuse.h"
#include "model/model.h"
#include "problem/problem.h"

namespace model {

namespace {

// The reaction lists must name components 1 .. N; the state must hold the N
// concentrations. Both are checked before any model evaluation.
void assert_network_fits(const problem::Network& network, const math::Vector& y) {
  assert(network.reactant.size() == network.num_parms &&
         network.product.size() == network.num_parms);
  assert(y.size() >= network.num_eqns);
#ifndef NDEBUG
  for (int j = 1; j <= network.num_parms; ++j) {
    assert(1 <= network.reactant(j) && network.reactant(j) <= network.num_eqns);
    assert(1 <= network.product(j) && network.product(j) <= network.num_eqns);
  }
#endif
  (void)y;
  (void)network;
}

using math::all_finite;

bool all_finite(const math::Vector& v, int first, int last) {
  if (last < first) return true;
  const int count = last - first + 1;
  return all_finite(v.data() + (first - 1), static_cast<std::size_t>(count));
}

// The full Kronecker-delta sums, for inputs with a non-finite value.

void full_sys_dervs(const problem::Network& network,
                    int n,
                    const math::Vector& y,
                    const math::Vector& parameter,
                    math::Vector& result) {
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  math::assign_zeros(result, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= num_parms; ++j) {
      const double w = y(reactant(j)) * parameter(j);
      result(i) = result(i) - w * kronecker_delta(reactant(j), i);
      result(i) = result(i) + w * kronecker_delta(product(j), i);
    }
  }
}

void full_pdYdtpY(const problem::Network& network, const math::Vector& parameter, math::Matrix& a) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  math::assign_zeros(a, num_eqns, num_eqns);
  for (int i = 1; i <= num_eqns; ++i) {
    for (int j = 1; j <= num_eqns; ++j) {
      for (int l = 1; l <= num_parms; ++l) {
        const double k = parameter(l);
        a(j, i) = a(j, i) - k * kronecker_delta(reactant(l), j) * kronecker_delta(reactant(l), i);
        a(j, i) = a(j, i) + k * kronecker_delta(product(l), j) * kronecker_delta(reactant(l), i);
      }
    }
  }
}

void full_pdYdtpk(const problem::Network& network, const math::Vector& y, math::Matrix& b) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  math::assign_zeros(b, num_eqns, num_parms);
  for (int i = 1; i <= num_parms; ++i) {
    for (int j = 1; j <= num_eqns; ++j) {
      for (int l = 1; l <= num_parms; ++l) {
        const double c = y(reactant(l));
        b(j, i) = b(j, i) - c * kronecker_delta(reactant(l), j) * kronecker_delta(l, i);
        b(j, i) = b(j, i) + c * kronecker_delta(product(l), j) * kronecker_delta(l, i);
      }
    }
  }
}

bool all_finite(const math::Matrix& m) {
  return all_finite(m.data(),
                    static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols()));
}

void full_variational(const problem::Network& network,
                      const math::Vector& f,
                      const math::Matrix& jac,
                      const math::Matrix& kmat,
                      const math::Vector& y,
                      math::Vector& result) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    for (int j = 1; j <= num_parms; ++j) {
      const int m = sens_index(i, j, num_eqns, num_parms);
      double sum = kmat(i, j);
      for (int l = 1; l <= num_eqns; ++l) {
        sum = sum + jac(i, l) * y(sens_index(l, j, num_eqns, num_parms));
      }
      result(m) = sum;
    }
  }
}

void full_quasilinearization(const problem::Network& network,
                             const math::Vector& f,
                             const math::Matrix& jac,
                             const math::Matrix& kmat,
                             const math::Vector& y,
                             const math::Vector& parameter,
                             math::Vector& result) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    double dp = f(i);
    for (int j = 1; j <= num_eqns; ++j) {
      dp = dp + jac(i, j) * (y(particular_index(j, num_eqns)) - y(j));
    }
    for (int j = 1; j <= num_parms; ++j) {
      dp = dp - kmat(i, j) * parameter(j);
    }
    result(particular_index(i, num_eqns)) = dp;
  }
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
}

// The rates F, their derivatives J = dF/dy and K = dF/dk at the
// concentrations (the first N entries of y), kept per thread from call to
// call. J depends on the rate constants only, so it is rebuilt, with the
// lists of its nonzero entries, only when they or the network change.
struct Linearization {
  // The network and rate constants (bit patterns) J was built for.
  int num_eqns = -1;
  math::IntVector reactant;
  math::IntVector product;
  std::vector<std::uint64_t> k_bits;
  math::Matrix jac;
  bool constants_finite = false;  // every rate constant and every entry of J
  std::vector<int> jac_cols;      // row i: jac_cols[jac_start[i-1] .. jac_start[i])
  std::vector<int> jac_start;     // (entries not exactly 0; a NaN counts)
  std::vector<int> kmat_cols;     // row i of K: the reactions with i as reactant or product
  std::vector<int> kmat_start;
  std::vector<int> jac_rows;  // column l of J: the rows i with J[i][l] in jac_cols
  std::vector<int> jac_rows_start;
  math::Vector f;
  math::Matrix kmat;
  math::Vector diff;  // y(N + j) − y(j) of the quasilinearization system
};

Linearization& linearization() {
  thread_local Linearization lin;
  return lin;
}

bool same_constants(const problem::Network& network,
                    const Linearization& lin,
                    const math::Vector& parameter) {
  if (lin.num_eqns != network.num_eqns || !(lin.reactant == network.reactant) ||
      !(lin.product == network.product) ||
      lin.k_bits.size() != static_cast<std::size_t>(network.num_parms)) {
    return false;
  }
  for (int j = 1; j <= network.num_parms; ++j) {
    if (lin.k_bits[static_cast<std::size_t>(j - 1)] != std::bit_cast<std::uint64_t>(parameter(j))) {
      return false;
    }
  }
  return true;
}

void update_constants(const problem::Network& network,
                      const math::Vector& parameter,
                      Linearization& lin) {
  if (same_constants(network, lin, parameter)) return;
  lin.num_eqns = network.num_eqns;
  lin.reactant = network.reactant;
  lin.product = network.product;
  lin.k_bits.resize(static_cast<std::size_t>(network.num_parms));
  for (int j = 1; j <= network.num_parms; ++j) {
    lin.k_bits[static_cast<std::size_t>(j - 1)] = std::bit_cast<std::uint64_t>(parameter(j));
  }
  pdYdtpY_statements_into(network, parameter, lin.jac);
  lin.constants_finite = all_finite(parameter, 1, network.num_parms) && all_finite(lin.jac);
  lin.jac_cols.clear();
  lin.jac_start.assign(static_cast<std::size_t>(network.num_eqns) + 1, 0);
  lin.kmat_cols.clear();
  lin.kmat_start.assign(static_cast<std::size_t>(network.num_eqns) + 1, 0);
  for (int i = 1; i <= network.num_eqns; ++i) {
    for (int l = 1; l <= network.num_eqns; ++l) {
      if (lin.jac(i, l) != 0.0) lin.jac_cols.push_back(l);
    }
    lin.jac_start[static_cast<std::size_t>(i)] = static_cast<int>(lin.jac_cols.size());
    for (int j = 1; j <= network.num_parms; ++j) {
      if (network.reactant(j) == i || network.product(j) == i) lin.kmat_cols.push_back(j);
    }
    lin.kmat_start[static_cast<std::size_t>(i)] = static_cast<int>(lin.kmat_cols.size());
  }
  lin.jac_rows.clear();
  lin.jac_rows_start.assign(static_cast<std::size_t>(network.num_eqns) + 1, 0);
  for (int l = 1; l <= network.num_eqns; ++l) {
    for (int i = 1; i <= network.num_eqns; ++i) {
      if (lin.jac(i, l) != 0.0) lin.jac_rows.push_back(i);
    }
    lin.jac_rows_start[static_cast<std::size_t>(l)] = static_cast<int>(lin.jac_rows.size());
  }
}

void linearize(const problem::Network& network,
               const math::Vector& y,
               const math::Vector& parameter,
               Linearization& lin) {
  update_constants(network, parameter, lin);
  sys_dervs_calc_into(network, network.num_eqns, y, parameter, lin.f);
  pdYdtpk_statements_into(network, y, lin.kmat);
}

std::span<const int> row_of(const std::vector<int>& cols, const std::vector<int>& start, int i) {
  const std::size_t from = static_cast<std::size_t>(start[static_cast<std::size_t>(i - 1)]);
  const std::size_t to = static_cast<std::size_t>(start[static_cast<std::size_t>(i)]);
  return {cols.data() + from, to - from};
}

}  // namespace

void sys_dervs_calc_into(const problem::Network& network,
                         int n,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         math::Vector& result) {
  assert_network_fits(network, y);
  assert(n >= 0);
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  assert(parameter.size() >= num_parms);
  for (int j = 1; j <= num_parms; ++j) {
    if (!std::isfinite(y(reactant(j)) * parameter(j))) {
      full_sys_dervs(network, n, y, parameter, result);
      return;
    }
  }
  math::assign_zeros(result, n);
  for (int j = 1; j <= num_parms; ++j) {
    const double w = y(reactant(j)) * parameter(j);
    const int r = reactant(j);
    const int p = product(j);
    if (r <= n) result(r) = result(r) - w;
    if (p <= n) result(p) = result(p) + w;
  }
}

void pdYdtpY_statements_into(const problem::Network& network,
                             const math::Vector& parameter,
                             math::Matrix& a) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  assert(parameter.size() >= num_parms);
  if (!all_finite(parameter, 1, num_parms)) {
    full_pdYdtpY(network, parameter, a);
    return;
  }
  math::assign_zeros(a, num_eqns, num_eqns);
  for (int l = 1; l <= num_parms; ++l) {
    const double k = parameter(l);
    const int r = reactant(l);
    const int p = product(l);
    a(r, r) = a(r, r) - k;
    a(p, r) = a(p, r) + k;
  }
}

void pdYdtpk_statements_into(const problem::Network& network,
                             const math::Vector& y,
                             math::Matrix& b) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const math::IntVector& reactant = network.reactant;
  const math::IntVector& product = network.product;
  for (int l = 1; l <= num_parms; ++l) {
    if (!std::isfinite(y(reactant(l)))) {
      full_pdYdtpk(network, y, b);
      return;
    }
  }
  math::assign_zeros(b, num_eqns, num_parms);
  for (int l = 1; l <= num_parms; ++l) {
    const double c = y(reactant(l));
    const int r = reactant(l);
    const int p = product(l);
    b(r, l) = b(r, l) - c;
    b(p, l) = b(p, l) + c;
  }
}

void variational_derivatives_into(const problem::Network& network,
                                  const math::Vector& y,
                                  const math::Vector& parameter,
                                  math::Vector& result) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const int length = variational_size(num_eqns, num_parms);
  assert(y.size() >= length);
  assert_network_fits(network, y);
  Linearization& lin = linearization();
  linearize(network, y, parameter, lin);
  const math::Vector& f = lin.f;
  const math::Matrix& jac = lin.jac;
  const math::Matrix& kmat = lin.kmat;
  math::ensure_size(result, length);
  // With every factor finite no product is NaN, so a term J[i][l]·S[l][j]
  // with J[i][l] = 0 can be skipped, and the sums of one row can run side by
  // side without a NaN operand whose sign would depend on the operand order.
  // (K is finite when y is: its entries are 0 − c + c.)
  if (!all_finite(y, 1, length) || !lin.constants_finite) {
    full_variational(network, f, jac, kmat, y, result);
    return;
  }
  for (int i = 1; i <= num_eqns; ++i) result(i) = f(i);
  // dS[i][j]/dt = K[i][j] + sum over l of J[i][l] * S[l][j], from K up; the
  // P sums of row i side by side (S[l][1 .. P] is contiguous).
  for (int i = 1; i <= num_eqns; ++i) {
    double* sums = result.data() + (sens_index(i, 1, num_eqns, num_parms) - 1);
    for (int j = 1; j <= num_parms; ++j) sums[j - 1] = kmat(i, j);
    for (const int l : row_of(lin.jac_cols, lin.jac_start, i)) {
      const double a = jac(i, l);
      const double* s_l = y.data() + (sens_index(l, 1, num_eqns, num_parms) - 1);
      for (int j = 0; j < num_parms; ++j) sums[j] = sums[j] + a * s_l[j];
    }
  }
}

void quasilinearization_derivatives_into(const problem::Network& network,
                                         int n,
                                         const math::Vector& y,
                                         const math::Vector& parameter,
                                         math::Vector& result) {
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const int length = quasilinearization_size(num_eqns, num_parms);
  assert(n >= length);
  assert(y.size() >= length);
  assert(parameter.size() >= num_parms);
  assert_network_fits(network, y);
  Linearization& lin = linearization();
  linearize(network, y, parameter, lin);
  const math::Vector& f = lin.f;
  const math::Matrix& jac = lin.jac;
  const math::Matrix& kmat = lin.kmat;
  math::assign_zeros(result, n);
  math::ensure_size(lin.diff, num_eqns);
  for (int j = 1; j <= num_eqns; ++j) lin.diff(j) = y(particular_index(j, num_eqns)) - y(j);
  const math::Vector& diff = lin.diff;
  // As in the variational system: zero entries of J and K are skipped only
  // when every factor is finite.
  // A zero entry of K outside its structure (reactions touching component
  // i) is skipped; inside, an entry that happens to be 0 adds ±0 like any
  // skipped term.
  if (!all_finite(y, 1, length) || !all_finite(diff, 1, num_eqns) || !lin.constants_finite) {
    full_quasilinearization(network, f, jac, kmat, y, parameter, result);
    return;
  }
  // Reference solution x and particular solution p:
  // dx/dt = F, dp/dt = (F + J·(p - x)) - K·k, each sum taken in index order.
  for (int i = 1; i <= num_eqns; ++i) {
    result(i) = f(i);
    double dp = f(i);
    for (const int j : row_of(lin.jac_cols, lin.jac_start, i)) dp = dp + jac(i, j) * diff(j);
    for (const int j : row_of(lin.kmat_cols, lin.kmat_start, i)) {
      dp = dp - kmat(i, j) * parameter(j);
    }
    result(particular_index(i, num_eqns)) = dp;
  }
  // Homogeneous solutions: dH/dt = J·H + K, the sum over l first, K last;
  // the P sums of row i side by side.
  for (int i = 1; i <= num_eqns; ++i) {
    double* sums = result.data() + (homog_index(i, 1, num_eqns, num_parms) - 1);
    for (const int l : row_of(lin.jac_cols, lin.jac_start, i)) {
      const double a = jac(i, l);
      const double* h_l = y.data() + (homog_index(l, 1, num_eqns, num_parms) - 1);
      for (int j = 0; j < num_parms; ++j) sums[j] = sums[j] + a * h_l[j];
    }
    for (int j = 1; j <= num_parms; ++j) sums[j - 1] = sums[j - 1] + kmat(i, j);
  }
}

namespace {

// One entry of the quasilinearization system's particular solution p, as
// the loop above computes it.
double particular_entry(const Linearization& lin,
                        const math::Vector& parameter,
                        double f_i,
                        int i) {
  double dp = f_i;
  for (const int j : row_of(lin.jac_cols, lin.jac_start, i)) dp = dp + lin.jac(i, j) * lin.diff(j);
  for (const int j : row_of(lin.kmat_cols, lin.kmat_start, i)) {
    dp = dp - lin.kmat(i, j) * parameter(j);
  }
  return dp;
}

// One sensitivity (variational) or homogeneous (quasilinearization) entry
// (i, j), from the block of y starting at first (= the index of (1, 1)), as
// the side-by-side sums compute it: start, then J[i][l]·y(l, j) in ascending
// l, then (add_k_last) K[i][j].
double block_entry(const Linearization& lin,
                   const math::Vector& y,
                   int first,
                   int i,
                   int j,
                   int num_parms,
                   double start,
                   bool add_k_last) {
  double sum = start;
  for (const int l : row_of(lin.jac_cols, lin.jac_start, i)) {
    sum = sum + lin.jac(i, l) * y(first + (l - 1) * num_parms + (j - 1));
  }
  return add_k_last ? sum + lin.kmat(i, j) : sum;
}

// Whether the zero-skipping kernels and the entries above apply to y: every
// value of y, every difference p − x and every rate w = y(r)·k finite.
bool fast_state(const problem::Network& network,
                const Linearization& lin,
                const math::Vector& y,
                int length,
                bool quasi,
                const math::Vector& parameter) {
  if (!lin.constants_finite || !all_finite(y, 1, length)) return false;
  for (int j = 1; j <= network.num_parms; ++j) {
    if (!std::isfinite(y(network.reactant(j)) * parameter(j))) return false;
  }
  if (quasi) {
    for (int j = 1; j <= network.num_eqns; ++j) {
      if (!std::isfinite(y(particular_index(j, network.num_eqns)) - y(j))) return false;
    }
  }
  return true;
}

// fast_state after component c of y has changed, given that it held before.
bool fast_state_after(const problem::Network& network,
                      const math::Vector& y,
                      int c,
                      bool quasi,
                      const math::Vector& parameter) {
  if (!std::isfinite(y(c))) return false;
  if (c <= network.num_eqns) {
    for (int j = 1; j <= network.num_parms; ++j) {
      if (network.reactant(j) == c && !std::isfinite(y(c) * parameter(j))) return false;
    }
  }
  if (quasi && c <= particular_index(network.num_eqns, network.num_eqns)) {
    const int l = c <= network.num_eqns ? c : c - network.num_eqns;
    if (!std::isfinite(y(particular_index(l, network.num_eqns)) - y(l))) return false;
  }
  return true;
}

// row[j] = (f1[j] − f0[j]) / delta, j = 0 .. n-1, for a finite nonzero
// delta: a zero difference gives the zero of the sign rule without a
// division (most entries of a row are unchanged), the same bits.
void difference_row(int n, const double* f1, const double* f0, double delta, double* row) {
  const double zero = std::signbit(delta) ? -0.0 : 0.0;
  const double negative_zero = std::signbit(delta) ? 0.0 : -0.0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    const double d = f1[j] - f0[j];
    row[j] = d != 0.0 || std::isnan(d) ? d / delta : (std::signbit(d) ? negative_zero : zero);
  }
}

struct IncrementalWork {
  math::Vector work;
  math::Vector f0;
  math::Vector f;  // the right-hand side at work, kept up to date entry by entry
};

}  // namespace

bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      math::Matrix& r) {
  struct IntoMatrix : QuotientRows {
    explicit IntoMatrix(math::Matrix& m) : m_(m) {}
    double* row(int i) override { return m_.row(i).data(); }
    void done(int /*i*/) override {}
    math::Matrix& m_;
  } sink(r);
  math::ensure_size(r, n, n);  // every row is written
  return incremental_difference_quotients(network, quasi, n, y, parameter, perturbation, sink);
}

bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      QuotientRows& rows) {
  return incremental_difference_quotients(network, quasi, n, y, parameter, perturbation, rows, 1,
                                          n);
}

bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      QuotientRows& rows,
                                      int first_row,
                                      int last_row) {
  assert(1 <= first_row && last_row <= n);
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const int length =
      quasi ? quasilinearization_size(num_eqns, num_parms) : variational_size(num_eqns, num_parms);
  if (quasi ? n < length : n != length) return false;
  if (y.size() < n) return false;
  thread_local IncrementalWork w;
  Linearization& lin = linearization();
  auto evaluate = [&](math::Vector& out) {
    if (quasi) {
      quasilinearization_derivatives_into(network, n, w.work, parameter, out);
    } else {
      variational_derivatives_into(network, w.work, parameter, out);
    }
  };
  w.work = y;
  update_constants(network, parameter, lin);
  if (!fast_state(network, lin, w.work, length, quasi, parameter)) return false;
  evaluate(w.f0);
  if (first_row == 1) {
    w.f = w.f0;
  } else {
    // Components 1 .. first_row-1 as their rows leave them: perturbed and
    // restored, each a rounding away from its value at most. The right-hand
    // side kept entry by entry has the bits of a whole evaluation there.
    for (int i = 1; i < first_row; ++i) {
      const double delta = perturbation(w.work(i));
      w.work(i) = w.work(i) + delta;
      w.work(i) = w.work(i) - delta;
    }
    if (!fast_state(network, lin, w.work, length, quasi, parameter)) return false;
    evaluate(w.f);
  }
  // H(1, 1) or S(1, 1); the block's entry (i, j) is at
  // first_block + (i - 1)·P + (j - 1).
  const int first_block =
      quasi ? homog_index(1, 1, num_eqns, num_parms) : sens_index(1, 1, num_eqns, num_parms);
  // Recomputes the entries of w.f that depend on component c of w.work
  // (c > N; a concentration changes F and K, and takes a whole evaluation).
  auto refresh = [&](int c) {
    if (c <= num_eqns) {
      evaluate(w.f);
      return;
    }
    if (quasi && c <= particular_index(num_eqns, num_eqns)) {
      const int l = c - num_eqns;  // c = particular_index(l)
      lin.diff(l) = w.work(particular_index(l, num_eqns)) - w.work(l);
      for (const int i : row_of(lin.jac_rows, lin.jac_rows_start, l)) {
        w.f(particular_index(i, num_eqns)) = particular_entry(lin, parameter, w.f(i), i);
      }
      return;
    }
    const int offset = c - first_block;
    const int l = offset / num_parms + 1;
    const int j = offset % num_parms + 1;
    for (const int i : row_of(lin.jac_rows, lin.jac_rows_start, l)) {
      const int m = first_block + (i - 1) * num_parms + (j - 1);
      w.f(m) = quasi
                   ? block_entry(lin, w.work, first_block, i, j, num_parms, 0.0, true)
                   : block_entry(lin, w.work, first_block, i, j, num_parms, lin.kmat(i, j), false);
    }
  };
  for (int i = first_row; i <= last_row; ++i) {
    const double delta = perturbation(w.work(i));
    w.work(i) = w.work(i) + delta;
    if (!fast_state_after(network, w.work, i, quasi, parameter)) return false;
    refresh(i);
    difference_row(n, w.f.data(), w.f0.data(), delta, rows.row(i));
    rows.done(i);
    w.work(i) = w.work(i) - delta;
    if (!fast_state_after(network, w.work, i, quasi, parameter)) return false;
    refresh(i);
  }
  return true;
}

math::Vector sys_dervs_calc(const problem::Network& network,
                            int n,
                            double /*t*/,
                            const math::Vector& y,
                            const math::Vector& parameter,
                            const math::Vector& /*contls*/) {
  math::Vector result;
  sys_dervs_calc_into(network, n, y, parameter, result);
  return result;
}

math::Matrix pdYdtpY_statements(const problem::Network& network,
                                double /*t*/,
                                const math::Vector& y,
                                const math::Vector& parameter,
                                Handle /*rhs*/) {
  assert_network_fits(network, y);
  math::Matrix a;
  pdYdtpY_statements_into(network, parameter, a);
  return a;
}

math::Matrix pdYdtpk_statements(const problem::Network& network,
                                double /*t*/,
                                const math::Vector& y,
                                const math::Vector& /*parameter*/,
                                Handle /*rhs*/) {
  assert_network_fits(network, y);
  math::Matrix b;
  pdYdtpk_statements_into(network, y, b);
  return b;
}

math::Vector variational_derivatives(const problem::Network& network,
                                     int /*n*/,
                                     double /*t*/,
                                     const math::Vector& y,
                                     const math::Vector& parameter,
                                     const math::Vector& /*contls*/) {
  math::Vector result;
  variational_derivatives_into(network, y, parameter, result);
  return result;
}

math::Vector quasilinearization_derivatives(const problem::Network& network,
                                            int n,
                                            double /*t*/,
                                            const math::Vector& y,
                                            const math::Vector& parameter,
                                            const math::Vector& /*contls*/) {
  math::Vector result;
  quasilinearization_derivatives_into(network, n, y, parameter, result);
  return result;
}

}  // namespace model
