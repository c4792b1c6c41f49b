// Difference-quotient Jacobians of the three model systems: one-sided
// differences, one row per perturbed component (R[i][j] ≈ ∂f_j/∂y_i).
#include <algorithm>
#include <atomic>
#include <cassert>

#include "math/reuse.h"
#include "model/model.h"
#include "platform/thread_pool.h"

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

// The perturbed state and the two right-hand sides, kept per thread from call
// to call.
struct QuotientWork {
  math::Vector work;
  math::Vector f0;
  math::Vector f1;
};

}  // namespace

// Perturbs components 1 .. num_perturbed of y in increasing order, each from
// the vector left by the previous one (restored by subtracting its step, which
// may leave it a rounding away from its value), and differences rhs against
// its value at the unperturbed y. Rows beyond num_perturbed stay 0.
void difference_quotients_into(Handle rhs,
                               const problem::Network& network,
                               int num_perturbed,
                               int n,
                               double t,
                               const math::Vector& y,
                               const math::Vector& parameter,
                               const math::Vector& contls,
                               math::Matrix& r) {
  assert(0 <= num_perturbed && num_perturbed <= n);
  assert(y.size() >= num_perturbed);
  if (num_perturbed == n &&
      (rhs->system == variational_derivatives || rhs->system == quasilinearization_derivatives)) {
    const bool quasi = rhs->system == quasilinearization_derivatives;
    if (incremental_difference_quotients(network, quasi, n, y, parameter, perturbation, r)) return;
  }
  thread_local QuotientWork w;
  w.work = y;
  call_system_into(rhs, network, n, t, w.work, parameter, contls, w.f0);
  assert(w.f0.size() >= n);
  math::assign_zeros(r, n, n);
  for (int i = 1; i <= num_perturbed; ++i) {
    const double delta = perturbation(w.work(i));
    w.work(i) = w.work(i) + delta;
    call_system_into(rhs, network, n, t, w.work, parameter, contls, w.f1);
    assert(w.f1.size() >= n);
    const std::span<double> row = r.row(i);
    const double* f0 = w.f0.data();
    const double* f1 = w.f1.data();
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
      row[j] = (f1[j] - f0[j]) / delta;
    }
    w.work(i) = w.work(i) - delta;
  }
}

namespace {

// m(i, j) = scale·r(j, i) for the columns j of a tile.
void transpose_scaled(int n, const math::Matrix& r, double scale, math::Matrix& m) {
  constexpr int kTile = 32;
  for (int i0 = 1; i0 <= n; i0 += kTile) {
    const int i1 = i0 + kTile - 1 < n ? i0 + kTile - 1 : n;
    for (int j0 = 1; j0 <= n; j0 += kTile) {
      const int j1 = j0 + kTile - 1 < n ? j0 + kTile - 1 : n;
      for (int i = i0; i <= i1; ++i) {
        for (int j = j0; j <= j1; ++j) m(i, j) = scale * r(j, i);
      }
    }
  }
}

// Rows of R collected kStrip at a time, then written as columns of m: each
// row of m receives kStrip neighbouring entries at once.
class IterationMatrixRows : public QuotientRows {
 public:
  static constexpr int kStrip = 8;
  IterationMatrixRows(int n, double scale, math::Matrix& m) : n_(n), scale_(scale), m_(m) {
    math::ensure_size(buffer_, kStrip, n);
  }
  double* row(int i) override { return buffer_.row((i - 1) % kStrip + 1).data(); }
  void done(int i) override {
    if (i % kStrip != 0 && i != n_) return;
    const int first = i - (i - 1) % kStrip;  // rows first .. i of R are in the buffer
    const int count = i - first + 1;
    const double* from[kStrip];
    for (int s = 0; s < count; ++s) from[s] = buffer_.row(s + 1).data();
    const std::size_t stride = static_cast<std::size_t>(m_.cols());
    double* to = m_.data() + (first - 1);
    for (std::size_t q = 0; q < static_cast<std::size_t>(n_); ++q, to += stride) {
      for (int s = 0; s < count; ++s) to[s] = scale_ * from[s][q];
    }
  }

 private:
  int n_;
  double scale_;
  math::Matrix& m_;
  math::Matrix& buffer_ = strip_buffer();
  static math::Matrix& strip_buffer() {
    thread_local math::Matrix buffer;
    return buffer;
  }
};

// Rows of R shared out among `parts` threads in runs of whole strips, so
// that no two parts write the same entries of m. Each part computes its rows
// as the whole loop would (incremental_difference_quotients with a row
// range), on its own thread's work vectors. False when any part finds that
// the incremental form does not apply.
bool iteration_matrix_parallel(const problem::Network& network,
                               bool quasi,
                               int n,
                               const math::Vector& y,
                               const math::Vector& parameter,
                               double scale,
                               math::Matrix& m,
                               int parts) {
  constexpr int kStrip = IterationMatrixRows::kStrip;
  const int strips = (n + kStrip - 1) / kStrip;
  if (parts > strips) parts = strips;
  std::atomic<bool> ok{true};
  auto part = [&](int p, int count) {
    const int first = p * strips / count * kStrip + 1;
    const int last = std::min((p + 1) * strips / count * kStrip, n);
    IterationMatrixRows rows(n, scale, m);
    if (!incremental_difference_quotients(network, quasi, n, y, parameter, perturbation, rows,
                                          first, last)) {
      ok.store(false, std::memory_order_relaxed);
    }
  };
  platform::parallel_for(parts, part);
  return ok.load(std::memory_order_relaxed);
}

}  // namespace

void iteration_matrix_into(Handle jac,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls,
                           double scale,
                           math::Matrix& m,
                           int threads) {
  math::ensure_size(m, n, n);
  bool done = false;
  if (jac->jacobian == jacobian_variationaleqns ||
      jac->jacobian == jacobian_quasilinearizationeqns) {
    const bool quasi = jac->jacobian == jacobian_quasilinearizationeqns;
    if (threads > 1) {
      done = iteration_matrix_parallel(network, quasi, n, y, parameter, scale, m, threads);
    } else {
      IterationMatrixRows rows(n, scale, m);
      done = incremental_difference_quotients(network, quasi, n, y, parameter, perturbation, rows);
    }
  }
  if (!done) {
    thread_local math::Matrix r;
    call_jacobian_into(jac, network, n, t, y, parameter, contls, r);
    assert(r.rows() >= n && r.cols() >= n);
    transpose_scaled(n, r, scale, m);
  }
  for (int i = 1; i <= n; ++i) m(i, i) = 1 + m(i, i);
}

void iteration_matrix_into(Handle jac,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls,
                           double scale,
                           math::Matrix& m) {
  const int threads = platform::threads_for(n, kIterationMatrixThreadsFromSize);
  iteration_matrix_into(jac, network, n, t, y, parameter, contls, scale, m,
                        threads >= kIterationMatrixMinThreads ? threads : 1);
}

math::Matrix jacobian_systemeqns(const problem::Network& network,
                                 int n,
                                 double t,
                                 const math::Vector& y,
                                 const math::Vector& parameter,
                                 const math::Vector& contls) {
  math::Matrix r;
  difference_quotients_into(handles.sys_dervs_calc, network, network.num_eqns, n, t, y, parameter,
                            contls, r);
  return r;
}

math::Matrix jacobian_variationaleqns(const problem::Network& network,
                                      int n,
                                      double t,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      const math::Vector& contls) {
  math::Matrix r;
  difference_quotients_into(handles.variational_derivatives, network, n, n, t, y, parameter, contls,
                            r);
  return r;
}

math::Matrix jacobian_quasilinearizationeqns(const problem::Network& network,
                                             int n,
                                             double t,
                                             const math::Vector& y,
                                             const math::Vector& parameter,
                                             const math::Vector& contls) {
  math::Matrix r;
  difference_quotients_into(handles.quasilinearization_derivatives, network, n, n, t, y, parameter,
                            contls, r);
  return r;
}

}  // namespace model
