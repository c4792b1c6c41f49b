// Exact integration of the linear first-order systems by functions of the rate
// matrix: its eigen-decomposition (Eigen's EigenSolver), or Padé exponentials of
// small block matrices (Eigen's MatrixExponential, scaling and squaring; the
// block trick is C. Van Loan, IEEE Trans. Autom. Control 23 (1978) 395-404).
#include "odeverc/exact.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <unsupported/Eigen/MatrixFunctions>
#include <vector>

#include "math/state_layout.h"
#include "odeverc/nonnegative.h"
#include "odeverc/small_products.h"
#include "odeverc/walk.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/thread_pool.h"
#include "problem/problem.h"

namespace odeverc {

ExactTally exact_tally;

namespace {

using Complex = std::complex<double>;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The step matrices of one call are kept for at most this many bytes; past
// that the distinct step lengths share the slots (and are recomputed).
constexpr double kMaxCacheBytes = 64.0 * 1024 * 1024;
// The fallback's step matrices of one step length, L_1 .. L_P and E, must fit
// in this (the bound of the program's other working memory).
constexpr double kMaxFallbackBytes = 2.0 * 1024 * 1024 * 1024;
constexpr double kBytesPerDouble = 8.0;

Eigen::MatrixXd to_eigen(const math::Matrix& m) {
  return Eigen::Map<const RowMatrix>(m.data(), m.rows(), m.cols());
}

double real_part(double z) { return z; }
double real_part(const Complex& z) { return z.real(); }

// e^z − 1 without cancellation for small |z|; for z = x + iy it is
// (e^x − 1)·cos y − 2·sin²(y/2) + i·e^x·sin y.
double expm1_of(double z) { return std::expm1(z); }
Complex expm1_of(const Complex& z) {
  const double x = z.real();
  const double y = z.imag();
  if (y == 0.0) return {std::expm1(x), 0.0};
  const double s = std::sin(0.5 * y);
  return {std::expm1(x) * std::cos(y) - 2.0 * s * s, std::exp(x) * std::sin(y)};
}

// Φ_ac(Δ) = (e^{λ_aΔ} − e^{λ_cΔ})/(λ_a − λ_c) = e^{λ_mΔ}·Δ·expm1(z)/z with λ_m
// the eigenvalue of the larger real part, z = (λ_other − λ_m)·Δ (Re z ≤ 0, so
// nothing overflows), and Δ·e^{λ_mΔ} when z = 0 (equal eigenvalues, or Δ = 0).
template <class T>
T phi_entry(const T& la, const T& lc, const T& ea, const T& ec, double delta) {
  const bool a_major = real_part(la) >= real_part(lc);
  const T& em = a_major ? ea : ec;
  const T z = (a_major ? lc - la : la - lc) * delta;
  if (z == T(0.0)) return em * delta;
  return em * (delta * (expm1_of(z) / z));
}

// The eigen-decomposition A = V·Λ·V⁻¹ and what the decision needs from it.
struct Spectrum {
  bool ok = false;
  bool real = false;  // every eigenvalue (hence V) real
  Eigen::VectorXcd lambda;
  Eigen::MatrixXcd v;
  Eigen::MatrixXcd vinv;
  double cond = std::numeric_limits<double>::infinity();
  double min_relative_gap = 0.0;
};

Spectrum decompose(const Eigen::MatrixXd& a) {
  Spectrum s;
  const int n = static_cast<int>(a.rows());
  const Eigen::EigenSolver<Eigen::MatrixXd> solver(a, true);
  if (solver.info() != Eigen::Success) return s;
  s.lambda = solver.eigenvalues();
  s.v = solver.eigenvectors();
  s.vinv = s.v.partialPivLu().inverse();
  s.real = (s.lambda.imag().array() == 0.0).all();
  const double norm_v = n == 0 ? 0.0 : s.v.cwiseAbs().colwise().sum().maxCoeff();
  const double norm_vinv = n == 0 ? 0.0 : s.vinv.cwiseAbs().colwise().sum().maxCoeff();
  const double cond = norm_v * norm_vinv;
  s.ok = std::isfinite(cond);
  if (s.ok) s.cond = cond;
  double gap = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    for (int l = i + 1; l < n; ++l) {
      const double scale = std::max(std::abs(s.lambda(i)), std::abs(s.lambda(l)));
      gap = std::min(gap, scale == 0.0 ? 0.0 : std::abs(s.lambda(i) - s.lambda(l)) / scale);
    }
  }
  s.min_relative_gap = gap;
  return s;
}

ExactConditioning conditioning_of(const Spectrum& s) {
  ExactConditioning c;
  c.cond = s.cond;
  c.min_relative_gap = s.min_relative_gap;
  c.fallback = !s.ok || !(s.cond <= kMaxEigenvectorCondition);
  return c;
}

// The steps of one call in the order they are taken, each with its length
// and the index of that length among the distinct lengths of the call.
struct StepPlan {
  std::vector<double> delta;
  std::vector<int> distinct_index;
  int distinct = 0;
};

StepPlan plan_steps(const OutputSchedule& schedule, int num_exps) {
  StepPlan plan;
  std::size_t steps = 0;
  for (int e = 1; e <= num_exps; ++e) steps += static_cast<std::size_t>(schedule.count(e));
  plan.delta.reserve(steps);
  plan.distinct_index.reserve(steps);
  for (int e = 1; e <= num_exps; ++e) {
    const OutputTimes times = schedule.of(e);
    double t = times.initial();
    for (int k = 1; k <= times.count(); ++k) {
      const double t_end = times.next(k, t);
      plan.delta.push_back(t_end - t);
      t = t_end;
    }
  }
  std::vector<double> sorted = plan.delta;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  plan.distinct = static_cast<int>(sorted.size());
  for (const double d : plan.delta) {
    plan.distinct_index.push_back(
        static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), d) - sorted.begin()));
  }
  return plan;
}

// A direct-mapped cache of per-step-length data: `slots` slots, slot
// (index mod slots) holds the data of one distinct length at a time.
class SlotTable {
 public:
  SlotTable(int distinct, double bytes_per_slot) {
    const double fit = std::floor(kMaxCacheBytes / std::max(bytes_per_slot, 1.0));
    slots_ = std::max(1, static_cast<int>(std::min(fit, static_cast<double>(distinct))));
    tags_.assign(static_cast<std::size_t>(slots_), -1);
  }
  int slots() const { return slots_; }
  // Whether every distinct step length has a slot of its own.
  bool holds_all(int distinct) const { return slots_ >= distinct; }
  int slot_of(int index) const { return index % slots_; }
  // True when the slot of `index` must be (re)computed; marks it as holding it.
  bool claim(int index) {
    int& tag = tags_[static_cast<std::size_t>(slot_of(index))];
    if (tag == index) return false;
    tag = index;
    return true;
  }

 private:
  int slots_ = 1;
  std::vector<int> tags_;
};

// What both paths share: the kind, the sizes and the coupled reactions.
struct Layout {
  int big_n = 0;
  int p = 0;
  bool sens = false;          // kinds 1 and 2: coupled blocks s_j or H_j
  bool quasi = false;         // kind 2: the particular solution p
  int n = 0;                  // entries of a state row
  int particular_offset = 0;  // where p starts in a row (0-based, kind 2)
  int block_offset = 0;       // where s_j / H_j start in a row (0-based)
};

Layout layout_of(SystemKind system_kind, int big_n, int p) {
  Layout l;
  l.big_n = big_n;
  l.p = p;
  l.sens = system_kind == kVariationalSystem || system_kind == kQuasilinearizationSystem;
  l.quasi = system_kind == kQuasilinearizationSystem;
  // The rows are stored 0-based: entry m of the state at row[m - 1].
  l.particular_offset = math::particular_index(1, big_n) - 1;
  l.block_offset =
      (l.quasi ? math::homog_index(1, 1, big_n, p) : math::sens_index(1, 1, big_n, p)) - 1;
  l.n = l.quasi  ? math::quasilinearization_size(big_n, p)
        : l.sens ? math::variational_size(big_n, p)
                 : big_n;
  return l;
}

// Eigen-coordinate propagation (T = double when every eigenvalue is real,
// complex otherwise; the imaginary parts then cancel in V·(…)).
template <class T>
class EigenPropagator {
 public:
  using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
  using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  // The coupled blocks ŝ are kept row by row (row a: ŝ_a1 .. ŝ_aP), as the
  // state rows are written: with real eigenvalues an N × P matrix, with
  // complex ones 2N × P, the real parts of the rows, then their imaginary
  // parts. The state rows S = Re(V·ŝ) are formed by small_product (below).
  static constexpr bool kReal = std::is_same_v<T, double>;
  static constexpr int kBlockParts = kReal ? 1 : 2;

  EigenPropagator(const Layout& layout,
                  const Spectrum& s,
                  const LinearNetwork& network,
                  const StepPlan& plan)
      : l_(layout),
        table_(plan.distinct, bytes_per_slot(layout)),
        lambda_(cast_vector(s.lambda)),
        v_(cast_matrix(s.v)),
        vinv_(cast_matrix(s.vinv)),
        steps_(std::make_shared<StepMatrices>()) {
    const int big_n = l_.big_n;
    const int slots = table_.slots();
    steps_->exp.resize(big_n, slots);
    if (l_.sens) {
      steps_->phi.resize(static_cast<std::size_t>(slots), Mat(big_n, big_n));
      const Mat coupling = to_eigen(network.coupling).template cast<T>();
      bhat_ = vinv_ * coupling;
      if constexpr (kReal) bhat_rows_ = bhat_;
      // The distinct reactants of the reactions that couple anything.
      std::vector<int> reactants;
      slot_of_reaction_.assign(static_cast<std::size_t>(l_.p), -1);
      for (int j = 1; j <= l_.p; ++j) {
        bool couples = false;
        for (int i = 1; i <= big_n; ++i) couples = couples || network.coupling(i, j) != 0.0;
        if (!couples) continue;
        const int r = network.reactant(j);
        auto it = std::find(reactants.begin(), reactants.end(), r);
        if (it == reactants.end()) it = reactants.insert(reactants.end(), r);
        slot_of_reaction_[static_cast<std::size_t>(j - 1)] =
            static_cast<int>(it - reactants.begin());
      }
      const int num_r = static_cast<int>(reactants.size());
      vrt_.resize(big_n, num_r);
      for (int s_index = 0; s_index < num_r; ++s_index) {
        vrt_.col(s_index) = v_.row(reactants[static_cast<std::size_t>(s_index)] - 1).transpose();
      }
      xw_.resize(big_n, num_r);
      u_.resize(big_n, num_r);
      sh_.resize(Eigen::Index{kBlockParts} * big_n, l_.p);
      if constexpr (!kReal) {
        // Re(V·ŝ) = Re V·Re ŝ − Im V·Im ŝ: W = [Re Vᵀ; −Im Vᵀ] (2N × N).
        w_.resize(Eigen::Index{2} * big_n, big_n);
        for (int k = 0; k < big_n; ++k) {
          for (int i = 0; i < big_n; ++i) {
            w_(k, i) = v_(i, k).real();
            w_(big_n + k, i) = -v_(i, k).imag();
          }
        }
      }
    }
    xh_.resize(big_n);
    ph_.resize(big_n);
    out_vec_.resize(big_n);
  }

  // Computes the step matrices of every distinct step length now, when they
  // all have slots, so that copies of this propagator share the work (a
  // slot's matrices are a function of its Δ alone: the same bits however
  // and wherever they are filled). Large problems fill them on up to
  // `threads` threads, each slot on one.
  void fill_all(const StepPlan& plan, int threads) {
    if (!table_.holds_all(plan.distinct)) return;
    std::vector<std::pair<int, double>> to_fill;  // slot, Δ
    for (std::size_t step = 0; step < plan.delta.size(); ++step) {
      const int index = plan.distinct_index[step];
      if (table_.claim(index)) to_fill.emplace_back(table_.slot_of(index), plan.delta[step]);
    }
    std::atomic<std::size_t> next{0};
    auto part = [&](int, int) {
      for (std::size_t i; (i = next.fetch_add(1)) < to_fill.size();) {
        fill_slot(to_fill[i].first, to_fill[i].second);
      }
    };
    platform::parallel_for(threads, part);
  }

  void start(const double* x0) {
    const Eigen::Map<const Eigen::VectorXd> x(x0, l_.big_n);
    xh_.noalias() = vinv_ * x.template cast<T>();
    if (l_.quasi) ph_ = xh_;
    if (l_.sens) sh_.setZero();
  }

  using Scalar = T;

  // Whether the step matrices of every distinct length are held (then
  // filled by fill_all, and only read: copies share them).
  bool holds_all(const StepPlan& plan) const { return table_.holds_all(plan.distinct); }

  // Gives this copy step matrices of its own, for propagators that fill
  // their slots as they go.
  void own_step_matrices() { steps_ = std::make_shared<StepMatrices>(*steps_); }

  // Entries of a state saved by advance: x̂, p̂, then ŝ as it is kept (its
  // real numbers in the room of N·P entries).
  std::size_t state_size() const {
    return static_cast<std::size_t>(l_.big_n) * static_cast<std::size_t>(2 + l_.p);
  }

  // One step of length delta (distinct length `index`); writes the state row.
  void step(double delta, int index, double* row) {
    recur(delta, index);
    write_row(row);
  }

  // The step without its row: the eigen-coordinates into state.
  void advance(double delta, int index, T* state) {
    recur(delta, index);
    const Eigen::Index big_n = l_.big_n;
    Eigen::Map<Vec>(state, big_n) = xh_;
    if (l_.quasi) Eigen::Map<Vec>(state + big_n, big_n) = ph_;
    if (l_.sens) Eigen::Map<RowMatrix>(block_part(state), sh_.rows(), l_.p) = sh_;
  }

  // The row of a state saved by advance, as step writes it.
  void write_saved(const T* state, double* row) {
    const Eigen::Index big_n = l_.big_n;
    xh_ = Eigen::Map<const Vec>(state, big_n);
    if (l_.quasi) ph_ = Eigen::Map<const Vec>(state + big_n, big_n);
    if (l_.sens) sh_ = Eigen::Map<const RowMatrix>(block_part(state), sh_.rows(), l_.p);
    write_row(row);
  }

 private:
  // Where a saved state keeps ŝ, as real numbers (a complex state's entries
  // are pairs of them).
  double* block_part(T* state) const {
    return reinterpret_cast<double*>(state + 2 * static_cast<std::ptrdiff_t>(l_.big_n));
  }
  const double* block_part(const T* state) const {
    return reinterpret_cast<const double*>(state + 2 * static_cast<std::ptrdiff_t>(l_.big_n));
  }

  // The step matrices, one column of exp and one Φ per slot.
  struct StepMatrices {
    Mat exp;               // column slot: e^{λΔ}
    std::vector<Mat> phi;  // Φ(Δ) per slot
  };

  // x̂, p̂ and ŝ one step of length delta on.
  void recur(double delta, int index) {
    const int big_n = l_.big_n;
    const int slot = table_.slot_of(index);
    if (table_.claim(index)) fill_slot(slot, delta);
    const auto e = steps_->exp.col(slot);
    if constexpr (kReal) {
      if (l_.sens) recur_blocks(slot);
    } else if (l_.sens) {
      for (int c = 0; c < xw_.cols(); ++c) xw_.col(c) = vrt_.col(c).cwiseProduct(xh_);
      u_.noalias() = steps_->phi[static_cast<std::size_t>(slot)] * xw_;
      // ŝ_aj ← e_a·ŝ_aj + b̂_aj·u_a,r(j) in complex arithmetic on the parts.
      const int p = l_.p;
      for (int a = 0; a < big_n; ++a) {
        double* re = sh_.row(a).data();
        double* im = sh_.row(big_n + a).data();
        const double er = e(a).real();
        const double ei = e(a).imag();
        for (int j = 0; j < p; ++j) {
          const int r = slot_of_reaction_[static_cast<std::size_t>(j)];
          if (r < 0) continue;  // b_j = 0: s_j stays 0
          const T b = bhat_(a, j);
          const T u = u_(a, r);
          const double bu_re = b.real() * u.real() - b.imag() * u.imag();
          const double bu_im = b.real() * u.imag() + b.imag() * u.real();
          const double s_re = re[j];
          const double s_im = im[j];
          re[j] = (er * s_re - ei * s_im) + bu_re;
          im[j] = (er * s_im + ei * s_re) + bu_im;
        }
      }
    }
    if (l_.quasi) {
      for (int a = 0; a < big_n; ++a) {
        ph_(a) = e(a) * ph_(a) - (delta * lambda_(a)) * (e(a) * xh_(a));
      }
    }
    xh_ = e.cwiseProduct(xh_);
  }

  // ŝ_j ← e^{ΛΔ}∘ŝ_j + b̂_j∘u_r(j) with u = Φ·w, w_c = (row r_c of V)ᵀ∘x̂:
  // recur with real eigenvalues, its products by small_product (Eigen's
  // general product costs several times its arithmetic at these sizes).
  void recur_blocks(int slot) {
    const int big_n = l_.big_n;
    const int num_r = static_cast<int>(u_.cols());
    const double* e = steps_->exp.col(slot).data();
    const Mat& phi = steps_->phi[static_cast<std::size_t>(slot)];
    for (int c = 0; c < num_r; ++c) xw_.col(c) = vrt_.col(c).cwiseProduct(xh_);
    small_product(big_n, num_r, big_n, phi.data(), big_n, {xw_.data(), 1, big_n}, u_.data(), big_n);
    const int p = l_.p;
    for (int a = 0; a < big_n; ++a) {
      double* s = sh_.row(a).data();
      const double* bh = bhat_rows_.row(a).data();
      for (int j = 0; j < p; ++j) {
        const int r = slot_of_reaction_[static_cast<std::size_t>(j)];
        if (r < 0) continue;  // b_j = 0: s_j stays 0
        s[j] = e[a] * s[j] + bh[j] * u_(a, r);
      }
    }
  }

  // The state row of x̂, p̂ and ŝ: x = V·x̂, p = V·p̂, S = V·ŝ.
  void write_row(double* row) {
    write_vector(xh_, row);
    if (l_.quasi) write_vector(ph_, row + l_.particular_offset);
    if (l_.sens) write_block(row + l_.block_offset);
  }

  static double bytes_per_slot(const Layout& l) {
    const double n = l.big_n;
    return static_cast<double>(sizeof(T)) * (n + (l.sens ? n * n : 0.0));
  }
  static Vec cast_vector(const Eigen::VectorXcd& z) {
    if constexpr (std::is_same_v<T, double>) {
      return z.real();
    } else {
      return z;
    }
  }
  static Mat cast_matrix(const Eigen::MatrixXcd& z) {
    if constexpr (std::is_same_v<T, double>) {
      return z.real();
    } else {
      return z;
    }
  }

  void fill_slot(int slot, double delta) {
    const int big_n = l_.big_n;
    Mat& exps = steps_->exp;
    for (int a = 0; a < big_n; ++a) exps(a, slot) = std::exp(lambda_(a) * delta);
    if (!l_.sens) return;
    Mat& phi = steps_->phi[static_cast<std::size_t>(slot)];
    for (int c = 0; c < big_n; ++c) {
      for (int a = 0; a < big_n; ++a) {
        phi(a, c) = phi_entry(lambda_(a), lambda_(c), exps(a, slot), exps(c, slot), delta);
      }
    }
  }

  void write_vector(const Vec& z, double* out) {
    const int big_n = l_.big_n;
    if constexpr (kReal) {
      small_product(big_n, 1, big_n, v_.data(), big_n, {z.data(), 1, 0}, out, big_n);
    } else {
      out_vec_.noalias() = v_ * z;
      Eigen::Map<Eigen::VectorXd>(out, big_n) = out_vec_.real();
    }
  }

  // S stored by rows is Sᵀ by columns: Sᵀ = ŝᵀ·Vᵀ, where ŝᵀ by columns is
  // ŝ by rows (sh_) and Vᵀ(k, i) = V(i, k); with complex eigenvalues
  // Re(V·ŝ)ᵀ = [Re ŝ; Im ŝ]ᵀ·W, one product of depth 2N.
  void write_block(double* out) {
    const int big_n = l_.big_n;
    const int p = l_.p;
    if constexpr (kReal) {
      small_product(p, big_n, big_n, sh_.data(), p, {v_.data(), big_n, 1}, out, p);
    } else {
      small_product(p, big_n, 2 * big_n, sh_.data(), p, {w_.data(), big_n, 1}, out, p);
    }
  }

  Layout l_;
  SlotTable table_;
  Vec lambda_;
  Mat v_;
  Mat vinv_;
  Mat bhat_;                           // V⁻¹·B, column j = b̂_j
  RowMatrix bhat_rows_;                // the same by rows (real eigenvalues)
  Mat vrt_;                            // column s = (row r_s of V)ᵀ
  std::vector<int> slot_of_reaction_;  // column of u for reaction j, -1 if b_j = 0
  // Shared by copies while only read (see holds_all).
  std::shared_ptr<StepMatrices> steps_;
  Vec xh_;
  Vec ph_;
  RowMatrix sh_;
  RowMatrix w_;  // [Re Vᵀ; −Im Vᵀ] (complex eigenvalues)
  Mat xw_;
  Mat u_;
  Vec out_vec_;
};

// Propagation by Padé exponentials (the fallback): E = exp(A·Δ), A·E, and
// L_j = the lower left block of exp([[A, 0], [C_j, A]]·Δ), once per distinct Δ.
class ExponentialPropagator {
 public:
  static double bytes_per_slot(const Layout& l) {
    const double n2 = static_cast<double>(l.big_n) * l.big_n;
    return kBytesPerDouble * n2 * (1.0 + (l.quasi ? 1.0 : 0.0) + (l.sens ? l.p : 0.0));
  }

  ExponentialPropagator(const Layout& layout, const LinearNetwork& network, const StepPlan& plan)
      : l_(layout),
        table_(plan.distinct, bytes_per_slot(layout)),
        a_(to_eigen(network.rate_matrix)),
        coupling_(to_eigen(network.coupling)),
        reactant_(network.reactant) {
    const int big_n = l_.big_n;
    const auto slots = static_cast<std::size_t>(table_.slots());
    e_.resize(slots, Eigen::MatrixXd(big_n, big_n));
    if (l_.quasi) ae_.resize(slots, Eigen::MatrixXd(big_n, big_n));
    if (l_.sens) {
      l_blocks_.resize(slots, Eigen::MatrixXd(big_n, big_n * l_.p));
      s_.resize(big_n, l_.p);
      s_next_.resize(big_n, l_.p);
      augmented_ = Eigen::MatrixXd::Zero(2 * Eigen::Index{big_n}, 2 * Eigen::Index{big_n});
    }
    x_.resize(big_n);
    p_.resize(big_n);
    next_.resize(big_n);
  }

  void start(const double* x0) {
    x_ = Eigen::Map<const Eigen::VectorXd>(x0, l_.big_n);
    if (l_.quasi) p_ = x_;
    if (l_.sens) s_.setZero();
  }

  void step(double delta, int index, double* row) {
    const int big_n = l_.big_n;
    const auto slot = static_cast<std::size_t>(table_.slot_of(index));
    if (table_.claim(index)) fill_slot(slot, delta);
    const Eigen::MatrixXd& e = e_[slot];
    if (l_.sens) {
      const Eigen::MatrixXd& lb = l_blocks_[slot];
      for (int j = 0; j < l_.p; ++j) {
        s_next_.col(j).noalias() = lb.middleCols(j * Eigen::Index{big_n}, big_n) * x_;
      }
      s_next_.noalias() += e * s_;
      s_.swap(s_next_);
    }
    if (l_.quasi) {
      next_.noalias() = e * p_;
      next_.noalias() -= delta * (ae_[slot] * x_);
      p_.swap(next_);
    }
    next_.noalias() = e * x_;
    x_.swap(next_);
    Eigen::Map<Eigen::VectorXd>(row, big_n) = x_;
    if (l_.quasi) Eigen::Map<Eigen::VectorXd>(row + l_.particular_offset, big_n) = p_;
    if (l_.sens) Eigen::Map<RowMatrix>(row + l_.block_offset, big_n, l_.p) = s_;
  }

 private:
  void fill_slot(std::size_t slot, double delta) {
    const int big_n = l_.big_n;
    e_[slot] = (a_ * delta).exp();
    if (l_.quasi) ae_[slot].noalias() = a_ * e_[slot];
    if (!l_.sens) return;
    augmented_.topLeftCorner(big_n, big_n) = a_ * delta;
    augmented_.bottomRightCorner(big_n, big_n) = a_ * delta;
    for (int j = 0; j < l_.p; ++j) {
      auto lj = l_blocks_[slot].middleCols(j * Eigen::Index{big_n}, big_n);
      const auto bj = coupling_.col(j);
      if ((bj.array() == 0.0).all()) {
        lj.setZero();
        continue;
      }
      auto c = augmented_.bottomLeftCorner(big_n, big_n);
      c.setZero();
      c.col(reactant_(j + 1) - 1) = bj * delta;
      lj = augmented_.exp().bottomLeftCorner(big_n, big_n);
    }
  }

  Layout l_;
  SlotTable table_;
  Eigen::MatrixXd a_;
  Eigen::MatrixXd coupling_;
  math::IntVector reactant_;
  std::vector<Eigen::MatrixXd> e_;
  std::vector<Eigen::MatrixXd> ae_;
  std::vector<Eigen::MatrixXd> l_blocks_;  // per slot: L_1 .. L_P side by side
  Eigen::MatrixXd augmented_;
  Eigen::VectorXd x_;
  Eigen::VectorXd p_;
  Eigen::VectorXd next_;
  Eigen::MatrixXd s_;
  Eigen::MatrixXd s_next_;
};

// The non-negative parts of the couplings: C_j = b_j·e_rᵀ = C⁺_j − C⁻_j with
// C^±_j = b^±_j·e_rᵀ (b⁺ the positive entries of b_j, b⁻ the negated negative
// ones), so that s_j = s⁺_j − s⁻_j, each of s^±_j' = A·s^±_j + C^±_j·x
// non-negative with x. Reactions that change nothing have neither.
struct SplitCouplings {
  std::vector<NonNegativeCoupling> parts;
  std::vector<int> plus;   // per reaction: its C⁺ in parts, or -1
  std::vector<int> minus;  // per reaction: its C⁻ in parts, or -1
};

SplitCouplings split_couplings(const LinearNetwork& network) {
  SplitCouplings split;
  const int big_n = network.rate_matrix.rows();
  const int p = network.coupling.cols();
  split.plus.assign(static_cast<std::size_t>(p), -1);
  split.minus.assign(static_cast<std::size_t>(p), -1);
  for (int j = 1; j <= p; ++j) {
    Eigen::VectorXd plus = Eigen::VectorXd::Zero(big_n);
    Eigen::VectorXd minus = Eigen::VectorXd::Zero(big_n);
    for (int i = 1; i <= big_n; ++i) {
      const double b = network.coupling(i, j);
      if (b > 0.0) plus(i - 1) = b;
      if (b < 0.0) minus(i - 1) = -b;
    }
    const int r = network.reactant(j) - 1;
    if ((plus.array() != 0.0).any()) {
      split.plus[static_cast<std::size_t>(j - 1)] = static_cast<int>(split.parts.size());
      split.parts.push_back({plus, r});
    }
    if ((minus.array() != 0.0).any()) {
      split.minus[static_cast<std::size_t>(j - 1)] = static_cast<int>(split.parts.size());
      split.parts.push_back({minus, r});
    }
  }
  return split;
}

// Writes S(i, j) = s⁺_j(i) − s⁻_j(i) (N × P, by rows) from the two parts.
void write_split_block(const Eigen::MatrixXd& plus, const Eigen::MatrixXd& minus, double* out) {
  Eigen::Map<RowMatrix>(out, plus.rows(), plus.cols()) = plus - minus;
}

// Propagation by exponentials of the shifted rate matrix, accurate relative
// to each entry: per distinct Δ, E = exp(A·Δ) and Y^±_j, the off-diagonal
// blocks of exp([[A, C^±_j], [0, A]]·Δ) (odeverc/nonnegative.h); per step
// s^±_j ← E·s^±_j + Y^±_j·x, x ← E·x, p ← E·p − Δ·A·E·x. The step matrices
// cost about (2P + 1)·N³ per squaring: for small networks and stiff steps.
class NonNegativeMatrixPropagator {
 public:
  static double bytes_per_slot(const Layout& l, std::size_t parts) {
    const double n2 = static_cast<double>(l.big_n) * l.big_n;
    return kBytesPerDouble * n2 *
           (1.0 + (l.quasi ? 1.0 : 0.0) + (l.sens ? static_cast<double>(parts) : 0.0));
  }

  NonNegativeMatrixPropagator(const Layout& layout,
                              const LinearNetwork& network,
                              const StepPlan& plan)
      : l_(layout),
        split_(split_couplings(network)),
        table_(plan.distinct,
               bytes_per_slot(layout, layout.sens ? split_couplings(network).parts.size() : 0)),
        a_(to_eigen(network.rate_matrix)) {
    if (!l_.sens) split_.parts.clear();
    const auto slots = static_cast<std::size_t>(table_.slots());
    e_.resize(slots);
    y_.resize(slots);
    if (l_.quasi) ae_.resize(slots);
    if (l_.sens) {
      sp_.resize(l_.big_n, l_.p);
      sm_.resize(l_.big_n, l_.p);
      next_block_.resize(l_.big_n, l_.p);
    }
  }

  void start(const double* x0) {
    x_ = Eigen::Map<const Eigen::VectorXd>(x0, l_.big_n);
    if (l_.quasi) p_ = x_;
    if (l_.sens) {
      sp_.setZero();
      sm_.setZero();
    }
  }

  void step(double delta, int index, double* row) {
    const int big_n = l_.big_n;
    const auto slot = static_cast<std::size_t>(table_.slot_of(index));
    if (table_.claim(index)) {
      nonnegative_exponentials(a_, delta, split_.parts, e_[slot], y_[slot]);
      if (l_.quasi) ae_[slot].noalias() = a_ * e_[slot];
    }
    const Eigen::MatrixXd& e = e_[slot];
    if (l_.sens) {
      advance_part(e, y_[slot], split_.plus, sp_);
      advance_part(e, y_[slot], split_.minus, sm_);
    }
    if (l_.quasi) {
      next_.noalias() = e * p_;
      next_.noalias() -= delta * (ae_[slot] * x_);
      p_.swap(next_);
    }
    next_.noalias() = e * x_;
    x_.swap(next_);
    Eigen::Map<Eigen::VectorXd>(row, big_n) = x_;
    if (l_.quasi) Eigen::Map<Eigen::VectorXd>(row + l_.particular_offset, big_n) = p_;
    if (l_.sens) write_split_block(sp_, sm_, row + l_.block_offset);
  }

 private:
  void advance_part(const Eigen::MatrixXd& e,
                    const std::vector<Eigen::MatrixXd>& y,
                    const std::vector<int>& which,
                    Eigen::MatrixXd& s) {
    next_block_.noalias() = e * s;
    for (int j = 0; j < l_.p; ++j) {
      const int k = which[static_cast<std::size_t>(j)];
      if (k >= 0) next_block_.col(j).noalias() += y[static_cast<std::size_t>(k)] * x_;
    }
    s.swap(next_block_);
  }

  Layout l_;
  SplitCouplings split_;
  SlotTable table_;
  Eigen::MatrixXd a_;
  std::vector<Eigen::MatrixXd> e_;
  std::vector<std::vector<Eigen::MatrixXd>> y_;  // per slot: the Y of split_.parts
  std::vector<Eigen::MatrixXd> ae_;
  Eigen::VectorXd x_;
  Eigen::VectorXd p_;
  Eigen::VectorXd next_;
  Eigen::MatrixXd sp_;
  Eigen::MatrixXd sm_;
  Eigen::MatrixXd next_block_;
};

// The same propagation on the state itself: the columns x, (p⁺, p⁻), s⁺_j,
// s⁻_j of one N × c matrix advanced by the series of the shifted system in
// substeps (NonNegativeSeries), p = p⁺ − p⁻ with p⁺' = A·p⁺ + D·x, p⁺(ti) = x(ti),
// p⁻' = A·p⁻ + O·x (D = −diag A, O = A + D, both ≥ 0, so p' = A·(p − x)).
// A substep costs a few tens of products of the sparse A by the c columns:
// for large networks that are not too stiff (the work grows with s·Δ).
class NonNegativeSeriesPropagator {
 public:
  NonNegativeSeriesPropagator(const Layout& layout, const LinearNetwork& network)
      : l_(layout),
        columns_(1 + (layout.quasi ? 2 : 0) + (layout.sens ? 2 * layout.p : 0)),
        series_(to_eigen(network.rate_matrix), column_couplings(layout, network)) {
    z_.resize(l_.big_n, columns_);
  }

  static int plus_column(const Layout& l, int j) { return 1 + (l.quasi ? 2 : 0) + 2 * j; }

  static std::vector<NonNegativeSeries::ColumnCoupling> column_couplings(
      const Layout& l, const LinearNetwork& network) {
    std::vector<NonNegativeSeries::ColumnCoupling> couplings;
    const int big_n = l.big_n;
    if (l.quasi) {
      for (int c = 1; c <= big_n; ++c) {
        NonNegativeSeries::ColumnCoupling d{0, c - 1, 1, {}};
        NonNegativeSeries::ColumnCoupling o{0, c - 1, 2, {}};
        for (int i = 1; i <= big_n; ++i) {
          const double v = network.rate_matrix(i, c);
          if (i == c && v < 0.0) d.b.emplace_back(i - 1, -v);
          if (i != c && v > 0.0) o.b.emplace_back(i - 1, v);
        }
        if (!d.b.empty()) couplings.push_back(d);
        if (!o.b.empty()) couplings.push_back(o);
      }
    }
    if (!l.sens) return couplings;
    for (int j = 1; j <= l.p; ++j) {
      const int r = network.reactant(j) - 1;
      NonNegativeSeries::ColumnCoupling plus{0, r, plus_column(l, j - 1), {}};
      NonNegativeSeries::ColumnCoupling minus{0, r, plus_column(l, j - 1) + 1, {}};
      for (int i = 1; i <= big_n; ++i) {
        const double b = network.coupling(i, j);
        if (b > 0.0) plus.b.emplace_back(i - 1, b);
        if (b < 0.0) minus.b.emplace_back(i - 1, -b);
      }
      if (!plus.b.empty()) couplings.push_back(plus);
      if (!minus.b.empty()) couplings.push_back(minus);
    }
    return couplings;
  }

  void start(const double* x0) {
    z_.setZero();
    z_.col(0) = Eigen::Map<const Eigen::VectorXd>(x0, l_.big_n);
    if (l_.quasi) z_.col(1) = z_.col(0);
  }

  // The threads each step's columns are shared among.
  void set_column_threads(int threads) { column_threads_ = threads; }

  void step(double delta, int /*index*/, double* row) {
    const int big_n = l_.big_n;
    series_.advance(delta, z_, column_threads_);
    Eigen::Map<Eigen::VectorXd>(row, big_n) = z_.col(0);
    if (l_.quasi) {
      Eigen::Map<Eigen::VectorXd>(row + l_.particular_offset, big_n) = z_.col(1) - z_.col(2);
    }
    if (l_.sens) {
      double* out = row + l_.block_offset;
      for (int i = 0; i < big_n; ++i) {
        for (int j = 0; j < l_.p; ++j) {
          const int c = plus_column(l_, j);
          out[static_cast<std::ptrdiff_t>(i) * l_.p + j] = z_(i, c) - z_(i, c + 1);
        }
      }
    }
  }

 private:
  Layout l_;
  int columns_;
  NonNegativeSeries series_;
  Eigen::MatrixXd z_;
  int column_threads_ = 1;
};

// "" when every entry of state row k of experiment e (at time t) is
// finite, otherwise the message that ends the run.
std::string row_failure(const double* row, int n, int e, int k, double t) {
  for (int i = 0; i < n; ++i) {
    if (std::isfinite(row[i])) continue;
    return platform::strprintf(
        "exact integration: entry %d of the state of experiment %d is %g at point %d (t=%g)", i + 1,
        e, row[i], k, t);
  }
  return {};
}

// Runs a propagator over experiment e, from output point to output point,
// starting at plan step `first_step`. Returns "" or, for a state that is not
// finite, the message that ends the run.
template <class Propagator>
std::string propagate_experiment(Propagator& propagator,
                                 const Layout& l,
                                 const StepPlan& plan,
                                 const math::Matrix& init_vals,
                                 const math::Vector& ti,
                                 int e,
                                 std::size_t first_step,
                                 math::Matrix& block,
                                 std::vector<double>& x0) {
  for (int i = 1; i <= l.big_n; ++i) x0[static_cast<std::size_t>(i - 1)] = init_vals(e, i);
  propagator.start(x0.data());
  double t = ti(e);
  std::size_t step = first_step;
  for (int k = 1; k <= block.rows(); ++k) {
    const double delta = plan.delta[step];
    double* row = block.row(k).data();
    propagator.step(delta, plan.distinct_index[step], row);
    t = t + delta;
    ++step;
    std::string failure = row_failure(row, l.n, e, k, t);
    if (!failure.empty()) return failure;
  }
  return {};
}

// State entries times steps from which the experiments of an integration
// are shared among threads (the large bench problems have some 120,000, the
// medium ones 9,000: there a thread would cost more than it saves).
constexpr double kMinWorkForThreads = 50000;

// The threads an integration may use: 1 below kMinWorkForThreads, else
// `threads` (0: the run's thread limit).
int integration_threads(const Layout& l, const StepPlan& plan, int threads) {
  const double work = static_cast<double>(l.n) * static_cast<double>(plan.delta.size());
  if (work < kMinWorkForThreads) return 1;
  return threads > 0 ? threads : platform::arithmetic_thread_limit();
}

// The two-phase form of propagate for propagators whose step matrices are
// all held (then shared by their copies): first the eigen-coordinates of
// every step, the experiments shared among threads; then the state rows,
// V times those coordinates, every step on its own (the larger part of the
// work, so all threads stay busy to the end); then the checks, in the order
// of one thread. Each row is formed by the operations of Propagator::step,
// so the bits are those of the one-thread run.
template <class Propagator>
std::string propagate_in_two_phases(const Propagator& prototype,
                                    const Layout& l,
                                    const StepPlan& plan,
                                    const math::Matrix& init_vals,
                                    const math::Vector& ti,
                                    const std::vector<std::size_t>& first_step,
                                    int threads,
                                    Solutions& solutions) {
  using T = typename Propagator::Scalar;
  const int num_exps = solutions.size();
  const std::size_t steps = plan.delta.size();
  const std::size_t stride = prototype.state_size();
  std::vector<T> states(steps * stride);
  std::atomic<int> next_experiment{1};
  auto advance_part = [&](int, int) {
    Propagator propagator = prototype;
    std::vector<double> x0(static_cast<std::size_t>(l.big_n));
    for (int e; (e = next_experiment.fetch_add(1)) <= num_exps;) {
      for (int i = 1; i <= l.big_n; ++i) x0[static_cast<std::size_t>(i - 1)] = init_vals(e, i);
      propagator.start(x0.data());
      std::size_t step = first_step[static_cast<std::size_t>(e - 1)];
      for (int k = 1; k <= solutions(e).rows(); ++k, ++step) {
        propagator.advance(plan.delta[step], plan.distinct_index[step], &states[step * stride]);
      }
    }
  };
  platform::parallel_for(std::min(threads, num_exps), advance_part);
  // The experiment of every step.
  std::vector<int> experiment_of(steps);
  for (int e = 1; e <= num_exps; ++e) {
    const std::size_t first = first_step[static_cast<std::size_t>(e - 1)];
    std::fill(experiment_of.begin() + static_cast<std::ptrdiff_t>(first),
              experiment_of.begin() +
                  static_cast<std::ptrdiff_t>(first_step[static_cast<std::size_t>(e)]),
              e);
  }
  std::atomic<std::size_t> next_step{0};
  auto write_part = [&](int, int) {
    Propagator propagator = prototype;
    for (std::size_t step; (step = next_step.fetch_add(1)) < steps;) {
      const int e = experiment_of[step];
      const auto k = static_cast<int>(step - first_step[static_cast<std::size_t>(e - 1)]);
      propagator.write_saved(&states[step * stride], solutions(e).row(k + 1).data());
    }
  };
  platform::parallel_for(
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), steps)),
      write_part);
  for (int e = 1; e <= num_exps; ++e) {
    double t = ti(e);
    std::size_t step = first_step[static_cast<std::size_t>(e - 1)];
    for (int k = 1; k <= solutions(e).rows(); ++k, ++step) {
      t = t + plan.delta[step];
      std::string failure = row_failure(solutions(e).row(k).data(), l.n, e, k, t);
      if (!failure.empty()) return failure;
    }
  }
  return {};
}

// Runs copies of the prototype over every experiment. Large problems share
// the work among threads, each with a propagator of its own (a step's bits
// do not depend on which propagator takes it: the step matrices are a
// function of Δ alone), in two phases when the step matrices are all held,
// otherwise an experiment at a time. A failing experiment ends the run with
// its message, the lowest-numbered one when several fail, as when the
// experiments run one after the other.
// Whether a propagator holds step matrices that its copies may share (the
// eigen path's); the shifted series has none.
template <class Propagator>
inline constexpr bool kSharesStepMatrices =
    !std::is_same_v<Propagator, NonNegativeSeriesPropagator>;

template <class Propagator>
std::string propagate(const Propagator& prototype,
                      const Layout& l,
                      const StepPlan& plan,
                      const math::Matrix& init_vals,
                      const math::Vector& ti,
                      int threads,
                      Solutions& solutions) {
  const int num_exps = solutions.size();
  std::vector<std::size_t> first_step(static_cast<std::size_t>(num_exps) + 1, 0);
  for (int e = 1; e <= num_exps; ++e) {
    first_step[static_cast<std::size_t>(e)] =
        first_step[static_cast<std::size_t>(e - 1)] + static_cast<std::size_t>(solutions(e).rows());
  }
  const int limit = integration_threads(l, plan, threads);
  bool shared = false;
  if constexpr (kSharesStepMatrices<Propagator>) {
    shared = prototype.holds_all(plan);
    if (limit > 1 && shared) {
      return propagate_in_two_phases(prototype, l, plan, init_vals, ti, first_step, limit,
                                     solutions);
    }
  }
  const int parts = std::max(1, std::min(limit, num_exps));
  std::vector<std::string> failures(static_cast<std::size_t>(num_exps));
  std::atomic<int> next{1};
  auto part = [&](int, int) {
    Propagator propagator = prototype;
    // Step matrices filled as they are needed are the thread's own.
    if constexpr (kSharesStepMatrices<Propagator>) {
      if (!shared) propagator.own_step_matrices();
    }
    std::vector<double> x0(static_cast<std::size_t>(l.big_n));
    for (int e; (e = next.fetch_add(1)) <= num_exps;) {
      failures[static_cast<std::size_t>(e - 1)] =
          propagate_experiment(propagator, l, plan, init_vals, ti, e,
                               first_step[static_cast<std::size_t>(e - 1)], solutions(e), x0);
      // One after the other, the run would end at the first failure.
      if (parts == 1 && !failures[static_cast<std::size_t>(e - 1)].empty()) break;
    }
  };
  platform::parallel_for(parts, part);
  for (const std::string& failure : failures) {
    if (!failure.empty()) return failure;
  }
  return {};
}

}  // namespace

LinearNetwork linear_network(model::Handle pdYdtpY_statements,
                             model::Handle pdYdtpk_statements,
                             model::Handle rhs,
                             const problem::Network& reactions,
                             const math::Vector& parameter) {
  const int num_eqns = reactions.num_eqns;
  const int num_parms = reactions.num_parms;
  const math::Vector ones(num_eqns, 1.0);
  math::Vector ramp(num_eqns);
  for (int i = 1; i <= num_eqns; ++i) ramp(i) = i;
  LinearNetwork network;
  network.rate_matrix =
      model::call_partials(pdYdtpY_statements, reactions, 0.0, ones, parameter, rhs);
  network.coupling = model::call_partials(pdYdtpk_statements, reactions, 0.0, ones, parameter, rhs);
  const math::Matrix scaled =
      model::call_partials(pdYdtpk_statements, reactions, 0.0, ramp, parameter, rhs);
  network.reactant = math::IntVector(num_parms, 1);
  for (int j = 1; j <= num_parms; ++j) {
    for (int i = 1; i <= num_eqns; ++i) {
      if (network.coupling(i, j) == 0.0) continue;
      network.reactant(j) = static_cast<int>(std::lround(scaled(i, j) / network.coupling(i, j)));
      break;
    }
    assert(1 <= network.reactant(j) && network.reactant(j) <= num_eqns);
  }
  return network;
}

ExactConditioning exact_conditioning(const math::Matrix& rate_matrix) {
  return conditioning_of(decompose(to_eigen(rate_matrix)));
}

namespace {

// Rounding error of the eigen path's concentrations, in units of
// ε·cond₁(V)·‖x(ti)‖₁ (measured: about 1.5 of them, README "Fallback").
constexpr double kEigenErrorUnits = 8.0;
// Terms a series step takes about (for the choice between the two shifted
// propagators).
constexpr double kSeriesTerms = 30.0;

bool nonnegative_values(const math::Matrix& init_vals) {
  for (int e = 1; e <= init_vals.rows(); ++e) {
    for (int i = 1; i <= init_vals.cols(); ++i) {
      if (!(init_vals(e, i) >= 0.0) || !std::isfinite(init_vals(e, i))) return false;
    }
  }
  return true;
}

// Every experiment through one propagator of step matrices, each computed
// once per distinct Δ (the expensive part).
template <class Propagator>
std::string integrate_by_step_matrices(const Layout& l,
                                       const LinearNetwork& network,
                                       const StepPlan& plan,
                                       const math::Matrix& init_vals,
                                       const math::Vector& ti,
                                       Solutions& solutions) {
  Propagator propagator(l, network, plan);
  std::vector<double> x0(static_cast<std::size_t>(l.big_n));
  std::size_t first_step = 0;
  for (int e = 1; e <= solutions.size(); ++e) {
    std::string failure =
        propagate_experiment(propagator, l, plan, init_vals, ti, e, first_step, solutions(e), x0);
    if (!failure.empty()) return failure;
    first_step += static_cast<std::size_t>(solutions(e).rows());
  }
  return {};
}

std::string integrate_by_series(const Layout& l,
                                const LinearNetwork& network,
                                const StepPlan& plan,
                                const math::Matrix& init_vals,
                                const math::Vector& ti,
                                int threads,
                                Solutions& solutions) {
  NonNegativeSeriesPropagator prototype(l, network);
  // Threads the experiments leave over share each step's columns (the
  // same bits whatever their number).
  const int limit = integration_threads(l, plan, threads);
  prototype.set_column_threads(std::max(1, limit / std::max(1, solutions.size())));
  return propagate(prototype, l, plan, init_vals, ti, threads, solutions);
}

// The operations of the series on the state (NonNegativeSeriesPropagator):
// ‖B‖₁·Δ/4 substeps per step of kSeriesTerms products of the sparse A by the
// state's columns.
double series_cost(const Layout& l, const LinearNetwork& network, const StepPlan& plan) {
  const Eigen::MatrixXd a = to_eigen(network.rate_matrix);
  double nonzeros = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) nonzeros += a.data()[i] != 0.0 ? 1.0 : 0.0;
  const double columns = 1.0 + (l.quasi ? 2.0 : 0.0) + (l.sens ? 2.0 * l.p : 0.0);
  const double s = largest_decay_rate(a);
  Eigen::MatrixXd b = a;
  b.diagonal().array() += s;
  const double norm = a.rows() == 0 ? 0.0 : b.cwiseAbs().colwise().sum().maxCoeff();
  double cost = 0.0;
  for (const double delta : plan.delta) {
    cost += std::max(1.0, std::ceil(norm * delta / 4.0)) * kSeriesTerms * (nonzeros + l.big_n) *
            columns;
  }
  return cost;
}

// The operations of the Padé fallback (ExponentialPropagator): per distinct
// Δ, P + 1 exponentials of about 20 products of 2N × 2N matrices.
double pade_cost(const Layout& l, const StepPlan& plan) {
  const double n2 = 2.0 * l.big_n;
  return static_cast<double>(plan.distinct) * (l.sens ? l.p + 1.0 : 1.0) * 20.0 * n2 * n2 * n2;
}

// The cheaper of the two shifted propagators by their operation counts: the
// series on the state, s·Δ/4 substeps of kSeriesTerms sparse products each,
// against the step matrices, (2·couplings + 1)·N³ per squaring per distinct Δ.
std::string integrate_shifted(const Layout& l,
                              const LinearNetwork& network,
                              const StepPlan& plan,
                              const math::Matrix& init_vals,
                              const math::Vector& ti,
                              int threads,
                              Solutions& solutions) {
  const Eigen::MatrixXd a = to_eigen(network.rate_matrix);
  const double big_n = l.big_n;
  double nonzeros = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) nonzeros += a.data()[i] != 0.0 ? 1.0 : 0.0;
  const double parts = l.sens ? static_cast<double>(split_couplings(network).parts.size()) : 0.0;
  const double series = series_cost(l, network, plan);
  std::vector<double> distinct = plan.delta;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  double matrices = static_cast<double>(plan.delta.size()) * (2.0 * parts + 1.0) * big_n * big_n;
  for (const double delta : distinct) {
    matrices += (nonnegative_squarings(a, delta) * (2.0 * parts + 1.0) * big_n +
                 kSeriesTerms * (parts + 1.0) * (nonzeros + big_n)) *
                big_n * big_n;
  }
  // The step matrices of one Δ must fit in the bound of the working memory.
  const double bytes =
      NonNegativeMatrixPropagator::bytes_per_slot(l, static_cast<std::size_t>(parts));
  if (matrices <= series && bytes <= kMaxFallbackBytes) {
    return integrate_by_step_matrices<NonNegativeMatrixPropagator>(l, network, plan, init_vals, ti,
                                                                   solutions);
  }
  return integrate_by_series(l, network, plan, init_vals, ti, threads, solutions);
}

std::string integrate_by_eigen(const Layout& l,
                               const Spectrum& spectrum,
                               const LinearNetwork& network,
                               const StepPlan& plan,
                               const math::Matrix& init_vals,
                               const math::Vector& ti,
                               int threads,
                               Solutions& solutions) {
  if (spectrum.real) {
    // One propagator with every step matrix, copied for each thread.
    EigenPropagator<double> prototype(l, spectrum, network, plan);
    prototype.fill_all(plan, integration_threads(l, plan, threads));
    return propagate(prototype, l, plan, init_vals, ti, threads, solutions);
  }
  EigenPropagator<Complex> prototype(l, spectrum, network, plan);
  prototype.fill_all(plan, integration_threads(l, plan, threads));
  return propagate(prototype, l, plan, init_vals, ti, threads, solutions);
}

// Whether a concentration of the eigen path (the first N entries of every
// state row) is not finite, or, with the measured values known, has a
// rounding error kEigenErrorUnits·ε·cond₁(V)·‖x(ti)‖₁ above kMeasuredRelError
// of a nonzero measured value of its own; without them, whether it is
// negative (it cannot be) or that error exceeds kMeasuredRelError of it.
bool lost_accuracy(const Layout& l,
                   double cond,
                   const math::Matrix& init_vals,
                   const Solutions& solutions,
                   const ExactMeasured& measured) {
  const bool known = measured.yexp != nullptr && measured.meas_vars != nullptr;
  for (int e = 1; e <= solutions.size(); ++e) {
    double mass = 0.0;
    for (int i = 1; i <= l.big_n; ++i) mass += std::abs(init_vals(e, i));
    const double bound = kEigenErrorUnits * std::numeric_limits<double>::epsilon() * cond * mass;
    const math::Matrix& block = solutions(e);
    for (int k = 1; k <= block.rows(); ++k) {
      const double* row = block.row(k).data();
      for (int i = 0; i < l.big_n; ++i) {
        if (!std::isfinite(row[i])) return true;
      }
      if (known) {
        const math::Matrix& y = (*measured.yexp)(e);
        for (int m = 1; m <= measured.meas_vars->size(); ++m) {
          const double value = std::abs(y(k, m));
          if (value != 0.0 && bound > kMeasuredRelError * value) return true;
        }
        continue;
      }
      for (int i = 0; i < l.big_n; ++i) {
        const double v = row[i];
        if (v < 0.0 || (v > 0.0 && kMeasuredRelError * v < bound)) return true;
      }
    }
  }
  return false;
}

// The cause of a state that is not finite, for the message that ends the run.
std::string overflow_cause(const Eigen::MatrixXd& a) {
  for (Eigen::Index l = 0; l < a.cols(); ++l) {
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
      if (i == l || !(a(i, l) < 0.0)) continue;
      return platform::strprintf(
          ": the rate constant of a reaction from component %d to component %d is negative "
          "(%g), and a negative rate constant makes the solution grow exponentially",
          static_cast<int>(l) + 1, static_cast<int>(i) + 1, a(i, l));
    }
  }
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    if (a(i, i) > 0.0) {
      return platform::strprintf(
          ": the rate matrix has %g on its diagonal for component %d (a negative rate "
          "constant), which makes the solution grow exponentially",
          a(i, i), static_cast<int>(i) + 1);
    }
  }
  return ": the rate constants and initial values are beyond the range of double numbers "
         "(a rate constant or a concentration not finite, or one so large that its products "
         "overflow)";
}

}  // namespace

// Derivation. Between two output times every system is linear with constant
// coefficients and block lower triangular with A on every diagonal block, so
// its solution is a function of the N×N rate matrix A. With A = V·Λ·V⁻¹
// (Λ = diag(λ_1 .. λ_N), complex in conjugate pairs for cycles), E(Δ) = e^{AΔ}
// and the eigen-coordinates x̂ = V⁻¹·x:
//
// kinds 0 and 3 (rate equations): x' = A·x, so x(t+Δ) = E(Δ)·x(t), i.e.
//   x̂_a ← e^{λ_aΔ}·x̂_a. Kind 3 steps from ti by Δ = t_end − t with
//   t_end = t + δ, δ = (last measurement time − ti)/num_out_points, the same
//   repeated sums as the integrators; the other kinds step to each measurement.
// kind 1 (variational, row [x, S], S(i, j) = ∂x_i/∂k_j at N + (i-1)·P + j):
//   s_j' = A·s_j + C_j·x, C_j = b_j·e_rᵀ, s_j(ti) = 0. Then
//   s_j(t+Δ) = E·s_j(t) + L_j(Δ)·x(t), L_j(Δ) = ∫₀^Δ e^{A(Δ−τ)}·C_j·e^{Aτ} dτ
//            = V·((V⁻¹·C_j·V)∘Φ(Δ))·V⁻¹,
//   Φ_ac(Δ) = ∫₀^Δ e^{λ_a(Δ−τ)}·e^{λ_cτ} dτ = (e^{λ_aΔ} − e^{λ_cΔ})/(λ_a − λ_c),
//   Δ·e^{λ_aΔ} when λ_a = λ_c. In eigen-coordinates, with b̂_j = V⁻¹·b_j and
//   e_rᵀ·x = Σ_c V(r, c)·x̂_c (the rank one of C_j):
//     ŝ_aj ← e^{λ_aΔ}·ŝ_aj + b̂_aj·u_a(r_j),  u_a(r) = Σ_c Φ_ac·V(r, c)·x̂_c.
//   u depends on the reactant only: a step is one N×N by N×R product
//   (R distinct reactants), O(N·P) updates and the product s = V·ŝ, O(N²·P).
// kind 2 (quasilinearization, row [x, p, H], H(i, j) at 2N + (i-1)·P + j):
//   x' = F = A·x; with J = A and K·k = A·x the particular solution obeys
//   p' = F + J·(p − x) − K·k = A·(p − x), p(ti) = x(ti), so, as A commutes with
//   E, p(t+Δ) = E·p(t) − ∫₀^Δ e^{A(Δ−τ)}·A·e^{Aτ} dτ·x(t) = E·p(t) − Δ·A·E·x(t):
//     p̂_a ← e^{λ_aΔ}·p̂_a − Δ·λ_a·e^{λ_aΔ}·x̂_a.
//   The homogeneous solutions H_j' = A·H_j + K_j = A·H_j + C_j·x, H_j(ti) = 0,
//   are propagated exactly as s_j.
// Φ is evaluated as e^{λ_mΔ}·Δ·expm1(z)/z, λ_m the eigenvalue of the larger real
// part, z = (λ_other − λ_m)·Δ, so no difference of exponentials cancels.
// Fallback: the rounding errors of this path grow with cond(V), which is
// unbounded near a Jordan block (equal consecutive rate constants). Where
// cond₁(V) > kMaxEigenvectorCondition, or the decomposition fails, the step
// matrices come from Padé exponentials instead: E = exp(A·Δ), A·E, and L_j as
// the lower left block of exp([[A, 0], [C_j, A]]·Δ), each once per distinct Δ
// (and recomputed past a cache of kMaxCacheBytes).
Solutions integrate_exact(SystemKind system_kind,
                          const LinearNetwork& network,
                          int num_exps,
                          const math::Matrix& init_vals,
                          const math::IntVector& num_pts,
                          const math::Vector& ti,
                          const math::TimeTable& time,
                          int num_out_points,
                          ExactPath path,
                          int threads,
                          const ExactMeasured& measured) {
  assert(0 <= system_kind && system_kind <= kModelEquallySpaced);
  const int big_n = network.rate_matrix.rows();
  const int p = network.coupling.cols();
  const Layout l = layout_of(system_kind, big_n, p);
  const OutputSchedule schedule = output_schedule(system_kind, ti, num_pts, time, num_out_points);
  Solutions solutions = sized_solutions(schedule, num_exps, l.n);
  const StepPlan plan = plan_steps(schedule, num_exps);
  const Eigen::MatrixXd a = to_eigen(network.rate_matrix);
  // Rate constants ≥ 0 and initial values ≥ 0: every concentration stays ≥ 0,
  // and the shifted exponentials are accurate relative to each value.
  const bool nonnegative = essentially_nonnegative(a) && nonnegative_values(init_vals);

  ++exact_tally.integrations;
  std::string failure;
  switch (path) {
    case ExactPath::kExponential:
      failure = integrate_by_step_matrices<ExponentialPropagator>(l, network, plan, init_vals, ti,
                                                                  solutions);
      break;
    case ExactPath::kNonNegativeMatrix:
    case ExactPath::kNonNegativeSeries:
      assert(nonnegative);
      failure = path == ExactPath::kNonNegativeMatrix
                    ? integrate_by_step_matrices<NonNegativeMatrixPropagator>(
                          l, network, plan, init_vals, ti, solutions)
                    : integrate_by_series(l, network, plan, init_vals, ti, threads, solutions);
      break;
    case ExactPath::kAutomatic:
    case ExactPath::kEigen: {
      const Spectrum spectrum = decompose(a);
      const bool ill_conditioned =
          path == ExactPath::kAutomatic && conditioning_of(spectrum).fallback;
      assert(ill_conditioned || spectrum.ok);
      if (ill_conditioned && nonnegative) {
        ++exact_tally.shifted_ill_conditioned;
        failure = integrate_shifted(l, network, plan, init_vals, ti, threads, solutions);
      } else if (ill_conditioned &&
                 series_cost(l, network, plan) / integration_threads(l, plan, threads) <
                     pade_cost(l, plan)) {
        // A negative rate constant or initial value, where the series on the
        // state (its columns shared among the threads) costs less than the
        // Padé exponentials of the coupled blocks (on one thread).
        ++exact_tally.fallbacks;
        failure = integrate_by_series(l, network, plan, init_vals, ti, threads, solutions);
      } else if (ill_conditioned) {
        if (ExponentialPropagator::bytes_per_slot(l) > kMaxFallbackBytes) {
          platform::fatal_error(platform::strprintf(
              "exact integration: the rate matrix of %d components is ill-conditioned (cond %g), "
              "and the matrix exponentials that replace its eigenvectors for %d reactions would "
              "need %.3g GiB (more than 2 GiB); choose the stiff method",
              big_n, spectrum.cond, p,
              ExponentialPropagator::bytes_per_slot(l) / (1024.0 * 1024 * 1024)));
        }
        ++exact_tally.fallbacks;
        failure = integrate_by_step_matrices<ExponentialPropagator>(l, network, plan, init_vals, ti,
                                                                    solutions);
      } else {
        failure = integrate_by_eigen(l, spectrum, network, plan, init_vals, ti, threads, solutions);
        // The eigenvectors mix values of every size: where a concentration
        // came out negative, not finite or below their rounding error, the
        // shifted exponentials integrate the whole system again.
        if (path == ExactPath::kAutomatic && nonnegative &&
            (!failure.empty() || lost_accuracy(l, spectrum.cond, init_vals, solutions, measured))) {
          ++exact_tally.shifted_lost;
          failure = integrate_shifted(l, network, plan, init_vals, ti, threads, solutions);
        }
      }
      break;
    }
  }
  if (!failure.empty()) platform::fatal_error(failure + overflow_cause(a));
  return solutions;
}

}  // namespace odeverc
