// Exponentials of essentially non-negative matrices (every off-diagonal entry
// ≥ 0, as the rate matrix of a first-order network with rate constants ≥ 0)
// to componentwise relative accuracy: with s the largest decay rate, B = A + s·I
// is non-negative, exp(A·Δ) = e^{−sΔ}·exp(B·Δ), and the Taylor series of B·h
// has non-negative terms only, so no sum cancels and every entry, however
// small, is accurate relative to itself (not only to the largest entry).
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <utility>
#include <vector>

namespace odeverc {

// Whether every entry of a is finite and every off-diagonal entry ≥ 0.
bool essentially_nonnegative(const Eigen::MatrixXd& a);

// A coupling b·e_rᵀ (b ≥ 0, r 0-based) of a block [[A, b·e_rᵀ], [0, A]].
struct NonNegativeCoupling {
  Eigen::VectorXd b;
  int r = 0;
};

// e = exp(a·Δ) and, for each coupling C_k, y[k] = ∫₀^Δ e^{a(Δ−τ)}·C_k·e^{aτ} dτ,
// the off-diagonal block of exp([[a, C_k], [0, a]]·Δ), all non-negative:
// the series of the shifted matrices at h = Δ/2^j (‖B‖₁·h ≤ 4), summed until
// every entry's next term is below 2^-54 of the entry (or below 1e-300), then
// j squarings [[E, Y], [0, E]]² = [[E², E·Y + Y·E], [0, E²]]. Each entry's
// relative error grows with the squarings, to about 2^j·ε·(a few). a must be
// essentially non-negative, Δ ≥ 0.
void nonnegative_exponentials(const Eigen::MatrixXd& a,
                              double delta,
                              const std::vector<NonNegativeCoupling>& couplings,
                              Eigen::MatrixXd& e,
                              std::vector<Eigen::MatrixXd>& y);

// The squarings nonnegative_exponentials takes for a·Δ (its cost is about
// (2·couplings + 1)·N³ per squaring).
int nonnegative_squarings(const Eigen::MatrixXd& a, double delta);

// The largest decay rate of a: max(0, max_i −a(i, i)).
double largest_decay_rate(const Eigen::MatrixXd& a);

// The same exponentials applied to a state instead: z ← exp(𝒜·Δ)·z for the
// essentially non-negative linear system 𝒜 that holds the columns of Z (N × c,
// column-major): Z' = A·Z + (couplings), where coupling k adds b_k·Z(r_k, from_k)
// to column to_k. The series is summed on the columns themselves, in substeps
// of ‖B‖₁·h ≤ 4 (B = A + s·I, s the largest decay rate; ‖B‖₁ ≤ s when no
// column of A sums to more than 0): each costs a few tens of products of the
// sparse A by Z, so the work is proportional to ‖B‖₁·Δ and to the nonzeros of
// A times the columns, never to N³. With A essentially non-negative, b_k ≥ 0
// and Z ≥ 0 every entry is accurate relative to itself; otherwise (a negative
// rate constant) the series still converges, with the cancellation of any
// other method.
class NonNegativeSeries {
 public:
  struct ColumnCoupling {
    int from = 0;                           // column read (0-based)
    int row = 0;                            // its entry r (0-based)
    int to = 0;                             // column written
    std::vector<std::pair<int, double>> b;  // the nonzero entries of b (row, value ≥ 0)
  };

  // Every coupling must read column 0 (from = 0): the other columns depend
  // on column 0 and themselves only.
  NonNegativeSeries(const Eigen::MatrixXd& a, std::vector<ColumnCoupling> couplings);

  // Z ← exp(𝒜·Δ)·Z. Each column's series ends when its own terms are
  // negligible (column 0's terms go on while another column needs them), so
  // the columns can be shared among `threads` threads of the pool with the
  // same bits whatever their number.
  void advance(double delta, Eigen::MatrixXd& z, int threads = 1);

  // The substeps advance takes for Δ.
  long substeps(double delta) const;

 private:
  // Working storage of one share of the columns: column 0, then the share.
  struct Share {
    Eigen::MatrixXd term;
    Eigen::MatrixXd next;
    Eigen::MatrixXd sum;
    std::vector<char> active;
  };

  // One substep h of the columns first .. first + count − 1 (and column 0).
  void substep(
      double h, double scale, int first, int count, Share& share, Eigen::MatrixXd& z) const;

  Eigen::SparseMatrix<double> b_;  // A + s·I, non-negative for a non-negative network
  double s_ = 0.0;
  double norm_ = 0.0;  // ‖B‖₁
  std::vector<ColumnCoupling> couplings_;
  std::vector<Share> shares_;
  Eigen::VectorXd x0_;  // column 0 at the start of a substep
};

}  // namespace odeverc
