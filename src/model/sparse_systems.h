// The three model systems of a first-order network written over the nonzero
// pattern of its rate matrix A(k): right-hand sides without allocation that
// give the same bits as the model routines, and their exact Jacobians in
// compressed sparse column (CSC) or dense column-major form.
#pragma once

#include <vector>

#include "math/one_based.h"

namespace model {

enum class LinearSystem {
  kRates,               // y' = A·y, n = N
  kVariational,         // x' = A·x, S(·, j)' = A·S(·, j) + K(·, j), n = N·(P+1)
  kQuasilinearization,  // x, p and H(·, j): n = N·(P+2)
};

// n of the system for N components and P reactions.
int linear_system_size(LinearSystem system, int num_eqns, int num_parms);

// The structure of one system of one network, built once per problem; the
// rate constants are set per integration and the evaluations write into
// caller storage. States and results are plain 0-based arrays of n doubles
// (entry m holds the 1-based state entry m+1, in the layouts of sens_index and
// homog_index) because the integration engine hands its vectors over as such.
//
// A is built as the rate routines build it: reaction j from r to p subtracts
// k_j at (r, r), then adds k_j at (p, r), reactions in increasing j. The
// right-hand sides take every sum in the order of the model routines and
// leave out only products with a structurally zero factor, which are ±0 and
// cannot change a sum of finite terms: for finite states and rate constants
// the bits are those of sys_dervs_calc, variational_derivatives and
// quasilinearization_derivatives.
class SparseSystem {
 public:
  // reactant and product: 1-based component numbers of the P reactions, 1 .. N.
  SparseSystem(LinearSystem system,
               int num_eqns,
               const math::IntVector& reactant,
               const math::IntVector& product);

  // True when the system, N and the reaction lists are those it was built for.
  bool describes(LinearSystem system,
                 int num_eqns,
                 const math::IntVector& reactant,
                 const math::IntVector& product) const;

  LinearSystem system() const { return system_; }
  int size() const { return n_; }

  // Fills the values of A for the rate constants parameter(1 .. P).
  void set_rate_constants(const math::Vector& parameter);

  // ydot = f(y) for the rate constants last set (y and ydot: n entries each,
  // not overlapping).
  void rhs(const double* y, double* ydot);

  // The Jacobian ∂f_i/∂y_m in CSC form: column m holds the rows
  // row_indices()[col_starts()[m] .. col_starts()[m+1]-1], increasing. Every
  // entry that can be nonzero for some rate constants is in the pattern, and
  // so is the whole diagonal (for forming I − γJ in place).
  int nonzeros() const { return static_cast<int>(row_indices_.size()); }
  const std::vector<int>& col_starts() const { return col_starts_; }
  const std::vector<int>& row_indices() const { return row_indices_; }

  // Writes the Jacobian values for the rate constants last set: in the order
  // of the pattern (nonzeros() entries), or as a dense column-major n × n
  // array whose entries outside the pattern are 0.
  void jacobian_values(double* values) const;
  void dense_jacobian(double* column_major) const;

 private:
  // Jacobian entry at pattern position `position` (row, col): sign·A value
  // number a_index, or the constant `value` when a_index < 0.
  struct JacobianTerm {
    int position;
    int row;
    int col;
    int a_index;
    double sign;
    double value;
  };

  void rates_into(const double* x, double* f) const;
  void kmat_into(const double* x);
  void build_pattern();

  LinearSystem system_;
  int num_eqns_;
  int num_parms_;
  int n_;
  std::vector<int> reactant_;  // 0-based components
  std::vector<int> product_;
  // A in compressed rows, columns increasing within a row.
  std::vector<int> a_row_starts_;
  std::vector<int> a_cols_;
  std::vector<double> a_values_;
  std::vector<int> a_diag_position_;     // per reaction: index of (r, r) in a_values_
  std::vector<int> a_product_position_;  // per reaction: index of (p, r)
  // Reactions whose K column has an entry in row i (reactant or product i),
  // increasing, in compressed rows.
  std::vector<int> touching_starts_;
  std::vector<int> touching_;
  std::vector<double> parameter_;  // the rate constants last set
  std::vector<double> kmat_;       // K = ∂F/∂k at the last state, N × P row-major
  std::vector<double> rates_;      // F at the last state
  std::vector<int> col_starts_;
  std::vector<int> row_indices_;
  std::vector<JacobianTerm> terms_;
};

}  // namespace model
