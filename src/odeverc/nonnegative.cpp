// Exponentials of essentially non-negative matrices to componentwise relative
// accuracy by the series of the shifted matrix (M. Shao, W. Gao, J. Xue, Math.
// Comp. 83 (2014) 2833-2857; the coupled blocks are those of C. Van Loan, IEEE
// Trans. Autom. Control 23 (1978) 395-404).
#include "odeverc/nonnegative.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <utility>

#include "platform/thread_pool.h"

namespace odeverc {

namespace {

// ‖B‖₁·h (matrices) or s·h (states) of one step of the series.
constexpr double kSeriesNorm = 4.0;
// A term below this fraction of its entry's sum, or below kNegligible, ends
// the series for that entry.
constexpr double kTermFraction = 0x1p-54;
constexpr double kNegligible = 1e-300;
// Terms of one series at most (4^m/m! is below 1e-40 long before this; the
// cap only bounds entries reached late through long paths of the network).
constexpr int kMaxTerms = 400;

bool negligible(double term, double sum) {
  return std::abs(term) <= kTermFraction * std::abs(sum) || std::abs(term) <= kNegligible;
}

bool all_negligible(const Eigen::MatrixXd& term, const Eigen::MatrixXd& sum) {
  const Eigen::Index size = term.size();
  const double* t = term.data();
  const double* s = sum.data();
  for (Eigen::Index i = 0; i < size; ++i) {
    if (!negligible(t[i], s[i])) return false;
  }
  return true;
}

Eigen::MatrixXd shifted(const Eigen::MatrixXd& a, double s) {
  Eigen::MatrixXd b = a;
  // a(i, i) + s ≥ 0 exactly: s ≥ −a(i, i), and rounding keeps the sign.
  for (Eigen::Index i = 0; i < a.rows(); ++i) b(i, i) = std::max(0.0, a(i, i) + s);
  return b;
}

}  // namespace

bool essentially_nonnegative(const Eigen::MatrixXd& a) {
  for (Eigen::Index l = 0; l < a.cols(); ++l) {
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
      if (!std::isfinite(a(i, l))) return false;
      if (i != l && a(i, l) < 0.0) return false;
    }
  }
  return true;
}

double largest_decay_rate(const Eigen::MatrixXd& a) {
  double s = 0.0;
  for (Eigen::Index i = 0; i < a.rows(); ++i) s = std::max(s, -a(i, i));
  return s;
}

int nonnegative_squarings(const Eigen::MatrixXd& a, double delta) {
  const double s = largest_decay_rate(a);
  const Eigen::MatrixXd b = shifted(a, s);
  const double norm = b.rows() == 0 ? 0.0 : b.cwiseAbs().colwise().sum().maxCoeff();
  const double scaled = norm * delta;
  if (!(scaled > kSeriesNorm)) return 0;
  return static_cast<int>(std::ceil(std::log2(scaled / kSeriesNorm)));
}

void nonnegative_exponentials(const Eigen::MatrixXd& a,
                              double delta,
                              const std::vector<NonNegativeCoupling>& couplings,
                              Eigen::MatrixXd& e,
                              std::vector<Eigen::MatrixXd>& y) {
  assert(essentially_nonnegative(a) && delta >= 0.0);
  const Eigen::Index n = a.rows();
  const std::size_t num_c = couplings.size();
  const double s = largest_decay_rate(a);
  const int squarings = nonnegative_squarings(a, delta);
  const double h = std::ldexp(delta, -squarings);
  const Eigen::SparseMatrix<double> b = shifted(a, s).sparseView();

  // Σ_m (B·h)^m/m! and the off-diagonal blocks Q_m = (h/m)·(B·Q_{m−1} + C·P_{m−1})
  // of ([[B, C], [0, B]]·h)^m/m!, where C·P = b ⊗ (row r of P).
  Eigen::MatrixXd p_term = Eigen::MatrixXd::Identity(n, n);
  e = p_term;
  std::vector<Eigen::MatrixXd> q_term(num_c, Eigen::MatrixXd::Zero(n, n));
  y.assign(num_c, Eigen::MatrixXd::Zero(n, n));
  Eigen::MatrixXd next(n, n);
  for (int m = 1; m <= kMaxTerms; ++m) {
    const double factor = h / m;
    bool done = true;
    for (std::size_t k = 0; k < num_c; ++k) {
      next.noalias() = b * q_term[k];
      next.noalias() += couplings[k].b * p_term.row(couplings[k].r);
      q_term[k] = factor * next;
      y[k] += q_term[k];
      done = done && all_negligible(q_term[k], y[k]);
    }
    next.noalias() = b * p_term;
    p_term = factor * next;
    e += p_term;
    done = done && all_negligible(p_term, e);
    if (done) break;
  }
  const double scale = std::exp(-s * h);
  e *= scale;
  for (Eigen::MatrixXd& yk : y) yk *= scale;
  for (int j = 0; j < squarings; ++j) {
    for (Eigen::MatrixXd& yk : y) {
      next.noalias() = e * yk;
      next.noalias() += yk * e;
      yk.swap(next);
    }
    next.noalias() = e * e;
    e.swap(next);
  }
}

NonNegativeSeries::NonNegativeSeries(const Eigen::MatrixXd& a,
                                     std::vector<ColumnCoupling> couplings)
    : s_(largest_decay_rate(a)), couplings_(std::move(couplings)) {
  const Eigen::MatrixXd b = shifted(a, s_);
  b_ = b.sparseView();
  norm_ = b.rows() == 0 ? 0.0 : b.cwiseAbs().colwise().sum().maxCoeff();
}

long NonNegativeSeries::substeps(double delta) const {
  const double scaled = norm_ * delta;
  if (!(scaled > kSeriesNorm)) return 1;
  return static_cast<long>(std::ceil(scaled / kSeriesNorm));
}

void NonNegativeSeries::substep(
    double h, double scale, int first, int count, Share& share, Eigen::MatrixXd& z) const {
  const Eigen::Index n = z.rows();
  const Eigen::Index width = count + 1;
  share.term.resize(n, width);
  share.term.col(0) = x0_;
  share.term.rightCols(count) = z.middleCols(first, count);
  share.sum = share.term;
  share.active.assign(static_cast<std::size_t>(width), 1);
  for (int m = 1; m <= kMaxTerms; ++m) {
    share.next.noalias() = b_ * share.term;
    for (const ColumnCoupling& c : couplings_) {
      if (c.to < first || c.to >= first + count) continue;
      const double v = share.term(c.row, 0);
      const Eigen::Index to = c.to - first + 1;
      for (const auto& [i, b] : c.b) share.next(i, to) += b * v;
    }
    share.term = (h / m) * share.next;
    // A column whose terms are negligible, once column 0 (its source) is
    // through as well, is summed no further; column 0's terms go on while
    // another column of the share still needs them.
    bool any = false;
    for (Eigen::Index c = 0; c < width; ++c) {
      if (share.active[static_cast<std::size_t>(c)] == 0) continue;
      share.sum.col(c) += share.term.col(c);
      if ((c == 0 || share.active[0] == 0) && all_negligible(share.term.col(c), share.sum.col(c))) {
        share.active[static_cast<std::size_t>(c)] = 0;
      } else {
        any = true;
      }
    }
    if (!any) break;
  }
  z.middleCols(first, count) = scale * share.sum.rightCols(count);
  if (first == 1) z.col(0) = scale * share.sum.col(0);
}

void NonNegativeSeries::advance(double delta, Eigen::MatrixXd& z, int threads) {
  if (delta == 0.0) return;
  const long steps = substeps(delta);
  const double h = delta / static_cast<double>(steps);
  const double scale = std::exp(-s_ * h);
  const int others = static_cast<int>(z.cols()) - 1;
  const int parts = std::max(1, std::min(threads, others));
  shares_.resize(static_cast<std::size_t>(parts));
  for (long step = 0; step < steps; ++step) {
    // Every share reads column 0 as it was; the share from column 1 writes it.
    x0_ = z.col(0);
    auto part = [&](int p, int num) {
      const int first = 1 + static_cast<int>(static_cast<long>(others) * p / num);
      const int last = 1 + static_cast<int>(static_cast<long>(others) * (p + 1) / num);
      substep(h, scale, first, last - first, shares_[static_cast<std::size_t>(p)], z);
    };
    platform::parallel_for(parts, part);
  }
}

}  // namespace odeverc
