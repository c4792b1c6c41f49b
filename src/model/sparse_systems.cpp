// The model systems over the rate matrix's nonzero pattern, and their exact
// sparse Jacobians (the systems are linear in the state).
#include "model/sparse_systems.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <tuple>
#include <utility>

#include "math/state_layout.h"

namespace model {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// The 0-based starts of the blocks of the extended states (the state arrays
// of the integration engine are 0-based: entry m at [m - 1]): S(1, 1) of the
// variational state, q(1) and H(1, 1) of the quasilinearization state.
int sens_start(int num_eqns, int num_parms) {
  return math::sens_index(1, 1, num_eqns, num_parms) - 1;
}
int particular_start(int num_eqns) { return math::particular_index(1, num_eqns) - 1; }
int homog_start(int num_eqns, int num_parms) {
  return math::homog_index(1, 1, num_eqns, num_parms) - 1;
}

}  // namespace

int linear_system_size(LinearSystem system, int num_eqns, int num_parms) {
  switch (system) {
    case LinearSystem::kRates:
      return num_eqns;
    case LinearSystem::kVariational:
      return math::variational_size(num_eqns, num_parms);
    case LinearSystem::kQuasilinearization:
      return math::quasilinearization_size(num_eqns, num_parms);
  }
  return 0;
}

SparseSystem::SparseSystem(LinearSystem system,
                           int num_eqns,
                           const math::IntVector& reactant,
                           const math::IntVector& product)
    : system_(system),
      num_eqns_(num_eqns),
      num_parms_(reactant.size()),
      n_(linear_system_size(system, num_eqns, reactant.size())) {
  assert(num_eqns >= 1 && product.size() == reactant.size());
  const int big_n = num_eqns_;
  const int p = num_parms_;
  for (int j = 1; j <= p; ++j) {
    assert(1 <= reactant(j) && reactant(j) <= big_n && 1 <= product(j) && product(j) <= big_n);
    reactant_.push_back(reactant(j) - 1);
    product_.push_back(product(j) - 1);
  }

  // Columns of each row of A: (r, r) and (p, r) of every reaction.
  std::vector<std::vector<int>> rows(at(big_n));
  for (int j = 0; j < p; ++j) {
    rows[at(reactant_[at(j)])].push_back(reactant_[at(j)]);
    rows[at(product_[at(j)])].push_back(reactant_[at(j)]);
  }
  a_row_starts_.push_back(0);
  for (std::vector<int>& cols : rows) {
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    a_cols_.insert(a_cols_.end(), cols.begin(), cols.end());
    a_row_starts_.push_back(static_cast<int>(a_cols_.size()));
  }
  a_values_.assign(a_cols_.size(), 0.0);
  const auto position = [this](int row, int col) {
    const auto first = a_cols_.begin() + a_row_starts_[at(row)];
    const auto last = a_cols_.begin() + a_row_starts_[at(row + 1)];
    const auto found = std::lower_bound(first, last, col);
    assert(found != last && *found == col);
    return static_cast<int>(found - a_cols_.begin());
  };
  for (int j = 0; j < p; ++j) {
    a_diag_position_.push_back(position(reactant_[at(j)], reactant_[at(j)]));
    a_product_position_.push_back(position(product_[at(j)], reactant_[at(j)]));
  }

  touching_starts_.push_back(0);
  for (int i = 0; i < big_n; ++i) {
    for (int j = 0; j < p; ++j) {
      if (reactant_[at(j)] == i || product_[at(j)] == i) touching_.push_back(j);
    }
    touching_starts_.push_back(static_cast<int>(touching_.size()));
  }
  kmat_.assign(at(big_n) * at(p), 0.0);
  rates_.assign(at(big_n), 0.0);
  parameter_.assign(at(p), 0.0);
  build_pattern();
}

bool SparseSystem::describes(LinearSystem system,
                             int num_eqns,
                             const math::IntVector& reactant,
                             const math::IntVector& product) const {
  if (system != system_ || num_eqns != num_eqns_ || reactant.size() != num_parms_ ||
      product.size() != num_parms_) {
    return false;
  }
  for (int j = 1; j <= num_parms_; ++j) {
    if (reactant(j) - 1 != reactant_[at(j - 1)] || product(j) - 1 != product_[at(j - 1)]) {
      return false;
    }
  }
  return true;
}

void SparseSystem::build_pattern() {
  const int big_n = num_eqns_;
  const int p = num_parms_;
  std::vector<JacobianTerm> terms;
  // sign·A placed with its row and column offsets (and a stride for the
  // component-major sensitivity blocks).
  const auto add_block = [&](int row_offset, int col_offset, int stride, double sign) {
    for (int i = 0; i < big_n; ++i) {
      for (int q = a_row_starts_[at(i)]; q < a_row_starts_[at(i + 1)]; ++q) {
        terms.push_back(
            {0, row_offset + i * stride, col_offset + a_cols_[at(q)] * stride, q, sign, 0.0});
      }
    }
  };
  // ∂K(i, j)/∂x_r of reaction j: −1 in the row of its reactant, +1 in that of
  // its product (they cancel when both are the same component).
  const auto add_k_derivatives = [&](int offset) {
    for (int j = 0; j < p; ++j) {
      const int r = reactant_[at(j)];
      terms.push_back({0, offset + r * p + j, r, -1, 0.0, -1.0});
      terms.push_back({0, offset + product_[at(j)] * p + j, r, -1, 0.0, 1.0});
    }
  };
  add_block(0, 0, 1, 1.0);
  if (system_ == LinearSystem::kVariational) {
    const int s = sens_start(big_n, p);
    for (int j = 0; j < p; ++j) add_block(s + j, s + j, p, 1.0);
    add_k_derivatives(s);
  } else if (system_ == LinearSystem::kQuasilinearization) {
    // p' = F(x) + A·(p − x) − K(x)·k, and K(x)·k = A·x: ∂p'/∂x = −A, ∂p'/∂p = A.
    const int q = particular_start(big_n);
    const int h = homog_start(big_n, p);
    add_block(q, 0, 1, -1.0);
    add_block(q, q, 1, 1.0);
    for (int j = 0; j < p; ++j) add_block(h + j, h + j, p, 1.0);
    add_k_derivatives(h);
  }

  // The whole diagonal, so that the integration engine can form I − γJ in place.
  for (int m = 0; m < n_; ++m) terms.push_back({0, m, m, -1, 0.0, 0.0});

  std::vector<std::tuple<int, int>> entries;
  entries.reserve(terms.size());
  for (const JacobianTerm& t : terms) entries.emplace_back(t.col, t.row);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  col_starts_.assign(at(n_ + 1), 0);
  for (const auto& [col, row] : entries) {
    row_indices_.push_back(row);
    ++col_starts_[at(col + 1)];
  }
  for (int m = 0; m < n_; ++m) col_starts_[at(m + 1)] += col_starts_[at(m)];
  for (JacobianTerm& t : terms) {
    const auto found = std::lower_bound(entries.begin(), entries.end(), std::tuple(t.col, t.row));
    t.position = static_cast<int>(found - entries.begin());
  }
  terms_ = std::move(terms);
}

void SparseSystem::set_rate_constants(const math::Vector& parameter) {
  assert(parameter.size() >= num_parms_);
  std::fill(a_values_.begin(), a_values_.end(), 0.0);
  for (int j = 0; j < num_parms_; ++j) {
    const double k = parameter(j + 1);
    parameter_[at(j)] = k;
    double& diagonal = a_values_[at(a_diag_position_[at(j)])];
    diagonal = diagonal - k;
    double& off_diagonal = a_values_[at(a_product_position_[at(j)])];
    off_diagonal = off_diagonal + k;
  }
}

void SparseSystem::rates_into(const double* x, double* f) const {
  for (int i = 0; i < num_eqns_; ++i) f[i] = 0.0;
  for (int j = 0; j < num_parms_; ++j) {
    const int r = reactant_[at(j)];
    const int p = product_[at(j)];
    const double w = x[r] * parameter_[at(j)];
    f[r] = f[r] - w;
    f[p] = f[p] + w;
  }
}

void SparseSystem::kmat_into(const double* x) {
  std::fill(kmat_.begin(), kmat_.end(), 0.0);
  const int p = num_parms_;
  for (int j = 0; j < p; ++j) {
    const double c = x[reactant_[at(j)]];
    double& out = kmat_[at(reactant_[at(j)] * p + j)];
    out = out - c;
    double& in = kmat_[at(product_[at(j)] * p + j)];
    in = in + c;
  }
}

void SparseSystem::rhs(const double* y, double* ydot) {
  const int big_n = num_eqns_;
  const int p = num_parms_;
  if (system_ == LinearSystem::kRates) {
    rates_into(y, ydot);
    return;
  }
  rates_into(y, rates_.data());
  kmat_into(y);
  for (int i = 0; i < big_n; ++i) ydot[i] = rates_[at(i)];
  // Row offsets into the sensitivity blocks, in the width of a pointer offset.
  const std::ptrdiff_t row = p;
  if (system_ == LinearSystem::kVariational) {
    // dS(i, j)/dt = K(i, j) + sum over l of A(i, l)·S(l, j), from K up. The
    // sums of row i are formed side by side, j innermost over contiguous
    // entries (a loop the compiler vectorises); each is still added up in the
    // order of the terms.
    const std::ptrdiff_t start = sens_start(big_n, p);
    const double* s = y + start;
    for (int i = 0; i < big_n; ++i) {
      double* out = ydot + start + i * row;
      const double* k_row = kmat_.data() + i * row;
      for (int j = 0; j < p; ++j) out[j] = k_row[j];
      for (int q = a_row_starts_[at(i)]; q < a_row_starts_[at(i + 1)]; ++q) {
        const double a = a_values_[at(q)];
        const double* s_l = s + a_cols_[at(q)] * row;
        for (int j = 0; j < p; ++j) out[j] = out[j] + a * s_l[j];
      }
    }
    return;
  }
  // dp/dt = (F + A·(p − x)) − K·k; dH/dt = A·H + K, the sum over l first.
  const std::ptrdiff_t q_start = particular_start(big_n);
  const std::ptrdiff_t h_start = homog_start(big_n, p);
  const double* pp = y + q_start;
  const double* h = y + h_start;
  for (int i = 0; i < big_n; ++i) {
    double dp = rates_[at(i)];
    for (int q = a_row_starts_[at(i)]; q < a_row_starts_[at(i + 1)]; ++q) {
      const int l = a_cols_[at(q)];
      dp = dp + a_values_[at(q)] * (pp[l] - y[l]);
    }
    for (int t = touching_starts_[at(i)]; t < touching_starts_[at(i + 1)]; ++t) {
      const int j = touching_[at(t)];
      dp = dp - kmat_[at(i * p + j)] * parameter_[at(j)];
    }
    ydot[q_start + i] = dp;
  }
  for (int i = 0; i < big_n; ++i) {
    double* out = ydot + h_start + i * row;
    const double* k_row = kmat_.data() + i * row;
    for (int j = 0; j < p; ++j) out[j] = 0.0;
    for (int q = a_row_starts_[at(i)]; q < a_row_starts_[at(i + 1)]; ++q) {
      const double a = a_values_[at(q)];
      const double* h_l = h + a_cols_[at(q)] * row;
      for (int j = 0; j < p; ++j) out[j] = out[j] + a * h_l[j];
    }
    for (int j = 0; j < p; ++j) out[j] = out[j] + k_row[j];
  }
}

void SparseSystem::jacobian_values(double* values) const {
  std::fill(values, values + row_indices_.size(), 0.0);
  for (const JacobianTerm& t : terms_) {
    values[t.position] += t.a_index >= 0 ? t.sign * a_values_[at(t.a_index)] : t.value;
  }
}

void SparseSystem::dense_jacobian(double* column_major) const {
  std::fill(column_major, column_major + at(n_) * at(n_), 0.0);
  for (const JacobianTerm& t : terms_) {
    column_major[at(t.col) * at(n_) + at(t.row)] +=
        t.a_index >= 0 ? t.sign * a_values_[at(t.a_index)] : t.value;
  }
}

}  // namespace model
