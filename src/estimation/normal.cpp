// Normal equations of the two searches, the residual factors that damp the
// weight of measured values far from the model, and the parameter updates.
#include "estimation/normal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

#include "clipmath/clipmath.h"
#include "math/math.h"
#include "math/state_layout.h"
#include "odeverc/integrate.h"
#include "platform/console.h"
#include "platform/thread_pool.h"
#include "problem/problem.h"

namespace estimation {

namespace {

// Where the solutions of a kind hold the model value of component c and the
// first of its P sensitivities (state entries, math/state_layout.h): the
// variational state of newton_raphson and covariance has c itself and S(c, 1 .. P), the
// quasilinearization state the particular solution q(c) and
// H(c, 1 .. P).
int model_value_index(NormalKind kind, int c, int num_eqns) {
  assert(kind == NormalKind::newton_raphson || kind == NormalKind::quasilinearization ||
         kind == NormalKind::covariance);
  return kind == NormalKind::quasilinearization ? math::particular_index(c, num_eqns) : c;
}
int first_sensitivity_index(NormalKind kind, int c, int num_eqns, int num_parms) {
  assert(kind == NormalKind::newton_raphson || kind == NormalKind::quasilinearization ||
         kind == NormalKind::covariance);
  return kind == NormalKind::quasilinearization ? math::homog_index(c, 1, num_eqns, num_parms)
                                                : math::sens_index(c, 1, num_eqns, num_parms);
}

}  // namespace

math::MeasTable residual_factors(const math::MeasTable& yexp,
                                 const odeverc::Solutions& solutions,
                                 int num_exps,
                                 int num_meas,
                                 const math::IntVector& num_pts,
                                 const math::IntVector& meas_vars,
                                 double* sum_sq) {
  math::MeasTable factors(num_exps);
  double sum = 0.0;
  for (int e = 1; e <= num_exps; ++e) {
    factors(e) = math::Matrix(num_pts(e), num_meas);
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const double y = yexp(e)(j, l);
        const double r0 = y - solutions(e)(j, meas_vars(l));
        const double square = clipmath::clip_square(r0);
        sum = sum + square;
        const double y_sq = y * y;
        factors(e)(j, l) = (1.0 + y_sq) / ((1.0 + y_sq) + square);
      }
    }
  }
  if (sum_sq != nullptr) *sum_sq = sum;
  return factors;
}

namespace {

// Clipped products (or logarithms) below which a sum is formed on the
// calling thread alone: starting a thread costs about as much as 2,000 of
// them (30 us). A sum takes one thread more for every kProductsPerThread.
constexpr double kProductsPerThread = 6250;
constexpr double kMinProductsForThreads = 2 * kProductsPerThread;

// Threads for a sum of `products` clipped products (or logarithms): the
// run's limit for arithmetic kernels (platform::arithmetic_thread_limit: the
// machine's, at most 16, and RATEFIT_THREADS) from kMinProductsForThreads on.
int matrix_threads(double products) {
  return products < kMinProductsForThreads ? 1 : platform::arithmetic_thread_limit();
}

// Threads for a sum of `products`: matrix_threads, and one for every
// kProductsPerThread of them (measured on the medium bench problem's normal
// matrix: 50,000 products, 1.4 ms on one thread, 0.6 ms on four; since the
// caller takes back the parts of threads not yet woken, whole medium fits
// are some 3 % faster with a thread for every 6,250 products than for every
// 12,500).
int sum_threads(double products) {
  const double worth = std::max(1.0, std::floor(products / kProductsPerThread));
  return static_cast<int>(std::min(static_cast<double>(matrix_threads(products)), worth));
}

// products_per_value times the number of measured values.
double product_count(int num_exps,
                     int num_meas,
                     const math::IntVector& num_pts,
                     double products_per_value) {
  double values = 0.0;
  for (int e = 1; e <= num_exps; ++e) values += static_cast<double>(num_pts(e)) * num_meas;
  return values * products_per_value;
}

// Runs work() as `threads` parts of the worker pool, one on the calling
// thread. The work is taken from a common counter, so when the pool is busy
// and the parts run one after the other, the first does it all.
template <class Work>
void run_shared(int threads, const Work& work) {
  auto part = [&work](int, int) { work(); };
  platform::parallel_for(threads, part);
}

// Hands out the items 0 .. count - 1 one at a time to whichever thread asks.
class WorkCounter {
 public:
  explicit WorkCounter(std::size_t count) : count_(count) {}
  // The next item, false when all are handed out.
  bool take(std::size_t& item) {
    item = next_.fetch_add(1, std::memory_order_relaxed);
    return item < count_;
  }

 private:
  std::size_t count_;
  std::atomic<std::size_t> next_{0};
};

// One measured value of a normal sum: its sensitivities S_1 .. S_P, one
// after the other in its solution row, and its weight.
struct MeasuredValue {
  const double* sensitivities;
  double weight;
};

// The measured values in the order e, j, l; weight wf · factor, or 1 when
// the sum is not weighted (it is then not read).
std::vector<MeasuredValue> measured_values(NormalKind kind,
                                           int num_eqns,
                                           bool weighted,
                                           int num_parms,
                                           int num_exps,
                                           int num_meas,
                                           const math::IntVector& num_pts,
                                           const math::IntVector& meas_vars,
                                           const math::MeasTable& wf,
                                           const math::MeasTable& factors,
                                           const odeverc::Solutions& solutions) {
  std::vector<MeasuredValue> values;
  values.reserve(static_cast<std::size_t>(product_count(num_exps, num_meas, num_pts, 1.0)));
  for (int e = 1; e <= num_exps; ++e) {
    for (int j = 1; j <= num_pts(e); ++j) {
      const std::span<const double> row = solutions(e).row(j);
      for (int l = 1; l <= num_meas; ++l) {
        // The row is stored 0-based: entry m at row[m - 1].
        const int base = first_sensitivity_index(kind, meas_vars(l), num_eqns, num_parms) - 1;
        assert(base + num_parms <= static_cast<int>(row.size()));
        values.push_back({row.data() + base, weighted ? wf(e)(j, l) * factors(e)(j, l) : 1.0});
      }
    }
  }
  return values;
}

// Rate constants whose b(k) one thread sums at a time.
constexpr int kRhsPiece = 4;
// Measured values whose clipped products are formed at a time, so that the
// split factors and products of a sum stay in the first-level cache.
constexpr std::size_t kValueChunk = 256;

}  // namespace

math::Vector normal_rhs(NormalKind kind,
                        int num_eqns,
                        int num_parms,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars,
                        const math::MeasTable& wf,
                        const math::MeasTable& factors,
                        const math::MeasTable& yexp,
                        const odeverc::Solutions& solutions,
                        NormalProgress* progress) {
  // A log factor and a clipped product per rate constant and value.
  const double operations = product_count(num_exps, num_meas, num_pts, 2.0 * num_parms);
  return normal_rhs(kind, num_eqns, num_parms, num_exps, num_meas, num_pts, meas_vars, wf, factors,
                    yexp, solutions, sum_threads(operations), progress);
}

namespace {

// Log factors of the sensitivities held at once (4 MB): larger problems are
// summed in blocks of measured values.
constexpr std::size_t kMaxLogFactors = std::size_t{1} << 18;
// Measured values whose log factors one thread takes at a time.
constexpr std::size_t kLogChunk = 64;
// Elements of a row of the normal matrix that one thread sums at a time
// when there are several: small pieces keep the threads equally busy to the
// end.
constexpr int kPieceLength = 8;
static_assert(kRhsPiece <= kPieceLength, "b's pieces use the sums of a row piece");

// A piece of the lower triangle: the elements (k, m), m = first .. last.
struct RowPiece {
  int k;
  int first;
  int last;
};

// The lower triangle in pieces of at most `length` elements, the rows from
// the longest.
std::vector<RowPiece> row_pieces(int num_parms, int length) {
  std::vector<RowPiece> pieces;
  for (int k = num_parms; k >= 1; --k) {
    for (int first = 1; first <= k; first += length) {
      pieces.push_back({k, first, std::min(k, first + length - 1)});
    }
  }
  return pieces;
}

// The split log factors of a block of measured values, stored by rate
// constant: those of S_m for the block's values v = 0, 1, ... start at
// (m - 1) · stride. The weights of the values beside them.
struct BlockLogs {
  std::size_t stride = 0;
  std::vector<double> sign;
  std::vector<double> log_abs;
  std::vector<double> weight;
  // The residuals' split factors, for the right-hand side.
  std::vector<double> residual_sign;
  std::vector<double> residual_log;
  clipmath::SplitFactors of(int m, std::size_t begin) const {
    const std::size_t at = static_cast<std::size_t>(m - 1) * stride + begin;
    return {sign.data() + at, log_abs.data() + at};
  }
};

// Sums formed side by side: each is still summed value by value in order,
// but the additions of different sums do not wait for one another.
constexpr int kSumsAtOnce = 4;

// Adds to sum[q], q = 0 .. G - 1, the terms weight[i] · products[q][i] (or
// products[q][i] when weight is null), i = 0 .. length - 1, in that order;
// products[q] starts at products + q · kValueChunk.
template <int G>
void add_products(const double* weight, const double* products, int length, double* sum) {
  double s[G];
  for (int q = 0; q < G; ++q) s[q] = sum[q];
  if (weight != nullptr) {
    for (int i = 0; i < length; ++i) {
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) s[q] = s[q] + weight[i] * products[q * kValueChunk + i];
    }
  } else {
    for (int i = 0; i < length; ++i) {
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) s[q] = s[q] + products[q * kValueChunk + i];
    }
  }
  for (int q = 0; q < G; ++q) sum[q] = s[q];
}

// add_products for `count` (1 .. kSumsAtOnce) sums.
void add_products(
    int count, const double* weight, const double* products, int length, double* sum) {
  switch (count) {
    case 4:
      add_products<4>(weight, products, length, sum);
      break;
    case 3:
      add_products<3>(weight, products, length, sum);
      break;
    case 2:
      add_products<2>(weight, products, length, sum);
      break;
    default:
      add_products<1>(weight, products, length, sum);
      break;
  }
}

// Adds to sum(m), m = piece.first .. piece.last (sum(1) the first), the
// terms of those elements of the `count` measured values of one block, in
// their order, a chunk of values at a time. products holds kSumsAtOnce ·
// kValueChunk.
void add_piece(const RowPiece& piece,
               bool weighted,
               std::size_t count,
               const BlockLogs& logs,
               double* products,
               double* sum) {
  for (std::size_t begin = 0; begin < count; begin += kValueChunk) {
    const auto length = static_cast<int>(std::min(kValueChunk, count - begin));
    const clipmath::SplitFactors s_k = logs.of(piece.k, begin);
    const double* weight = weighted ? logs.weight.data() + begin : nullptr;
    for (int m = piece.first; m <= piece.last; m += kSumsAtOnce) {
      const int group = std::min(kSumsAtOnce, piece.last - m + 1);
      // S_m ⊗ S_k for the chunk's values, for the group's m.
      for (int q = 0; q < group; ++q) {
        clipmath::clip_mult_each(logs.of(m + q, begin), s_k, length, products + q * kValueChunk);
      }
      add_products(group, weight, products, length, sum + (m - piece.first));
    }
  }
}

// Adds to sum(k), k = first .. last, the terms b(k) of the `count` measured
// values of one block, in their order, a chunk of values at a time.
void add_rhs_piece(
    int first, int last, std::size_t count, const BlockLogs& logs, double* products, double* sum) {
  for (std::size_t begin = 0; begin < count; begin += kValueChunk) {
    const auto length = static_cast<int>(std::min(kValueChunk, count - begin));
    const clipmath::SplitFactors r = {logs.residual_sign.data() + begin,
                                      logs.residual_log.data() + begin};
    const double* weight = logs.weight.data() + begin;
    for (int k = first; k <= last; k += kSumsAtOnce) {
      const int group = std::min(kSumsAtOnce, last - k + 1);
      // S_k ⊗ r: the logarithms are added and the signs multiplied, both of
      // which commute, so this is r ⊗ S_k bit for bit.
      for (int q = 0; q < group; ++q) {
        clipmath::clip_mult_each(logs.of(k + q, begin), r, length, products + q * kValueChunk);
      }
      add_products(group, weight, products, length, sum + (k - first));
    }
  }
}

// The sums of normal_rhs into *b (when b is given; yexp is then given too)
// and of normal_matrix into *a (when a is given), from one set of log
// factors. The work is handed out among threads in pieces, one at a time,
// to whichever thread is free: the lower triangle of A in pieces of rows,
// longest rows first, and b in pieces of kRhsPiece rate constants. Each
// element is summed by one thread in the order e, j, l, in storage of its
// own, so the sums have the same bits whatever the number of threads and
// whichever thread takes a piece. The log factors of the sensitivities (and
// of the residuals) are taken once, shared out in chunks of values, before
// the pieces are summed. S_m ⊗ S_k and S_k ⊗ S_m are the same bits (the
// logarithms are added, which commutes exactly), so only the lower triangle
// is summed and the upper one is its mirror image.
void normal_sums(NormalKind kind,
                 int num_eqns,
                 int num_parms,
                 int num_exps,
                 int num_meas,
                 const math::IntVector& num_pts,
                 const math::IntVector& meas_vars,
                 const math::MeasTable& wf,
                 const math::MeasTable& factors,
                 const math::MeasTable* yexp,
                 const odeverc::Solutions& solutions,
                 int threads,
                 NormalProgress* progress,
                 math::Vector* b,
                 math::Matrix* a) {
  if (num_parms == 0) return;
  const bool weighted = kind != NormalKind::covariance;
  std::vector<MeasuredValue> values =
      measured_values(kind, num_eqns, weighted, num_parms, num_exps, num_meas, num_pts, meas_vars,
                      wf, factors, solutions);
  std::vector<double> residuals;
  if (b != nullptr) {
    residuals.reserve(values.size());
    for (int e = 1; e <= num_exps; ++e) {
      for (int j = 1; j <= num_pts(e); ++j) {
        for (int l = 1; l <= num_meas; ++l) {
          residuals.push_back((*yexp)(e)(j, l) -
                              solutions(e)(j, model_value_index(kind, meas_vars(l), num_eqns)));
        }
      }
    }
  }
  const int shares = std::max(1, std::min(threads, num_parms));
  const auto p = static_cast<std::size_t>(num_parms);
  const std::size_t block_size = std::max<std::size_t>(1, kMaxLogFactors / p);
  // Storage kept from call to call on this thread (at most a few MB): fresh
  // vectors of this size came from the system each time, page by page, and
  // cleared, about a tenth of a large fit. Every entry read is written first.
  // (A reference, so that the pool's threads, which run the lambda below,
  // use the calling thread's storage and not their own.)
  thread_local BlockLogs kept;
  BlockLogs& logs = kept;
  logs.stride = std::min(block_size, values.size());
  const auto grow = [](std::vector<double>& v, std::size_t size) {
    if (v.size() < size) v.resize(size);
  };
  grow(logs.sign, logs.stride * p);
  grow(logs.log_abs, logs.stride * p);
  grow(logs.weight, logs.stride);
  if (b != nullptr) {
    grow(logs.residual_sign, logs.stride);
    grow(logs.residual_log, logs.stride);
  }
  const int piece_length = shares > 1 ? kPieceLength : num_parms;
  std::vector<RowPiece> pieces;
  if (a != nullptr) pieces = row_pieces(num_parms, piece_length);
  // b's pieces follow, as rows k = 0 (not a row of A) with first .. last.
  if (b != nullptr) {
    for (int first = 1; first <= num_parms; first += kRhsPiece) {
      pieces.push_back({0, first, std::min(num_parms, first + kRhsPiece - 1)});
    }
  }
  // Progress in elements summed over all blocks, told by the calling thread.
  NormalProgress* const observer = platform::console_muted() ? nullptr : progress;
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t block_elements = 0;
  for (const RowPiece& piece : pieces) {
    block_elements += static_cast<std::size_t>(piece.last - piece.first + 1);
  }
  const std::size_t blocks = (values.size() + block_size - 1) / block_size;
  const double all_elements =
      static_cast<double>(block_elements * std::max<std::size_t>(1, blocks));
  std::atomic<std::size_t> elements_done{0};
  for (std::size_t begin = 0; begin < values.size(); begin += block_size) {
    const std::size_t count = std::min(block_size, values.size() - begin);
    const std::size_t chunks = (count + kLogChunk - 1) / kLogChunk;
    WorkCounter chunk_counter(chunks);
    std::atomic<std::size_t> chunks_done{0};
    WorkCounter piece_counter(pieces.size());
    run_shared(shares, [&] {
      for (std::size_t c; chunk_counter.take(c);) {
        const std::size_t end = std::min(count, (c + 1) * kLogChunk);
        for (std::size_t v = c * kLogChunk; v < end; ++v) {
          const MeasuredValue& value = values[begin + v];
          for (std::size_t m = 0; m < p; ++m) {
            clipmath::split_factor(value.sensitivities[m], logs.sign[m * logs.stride + v],
                                   logs.log_abs[m * logs.stride + v]);
          }
          logs.weight[v] = value.weight;
          if (b != nullptr) {
            clipmath::split_factor(residuals[begin + v], logs.residual_sign[v],
                                   logs.residual_log[v]);
          }
        }
        chunks_done.fetch_add(1, std::memory_order_release);
      }
      // Every chunk is taken; the threads that took the last ones are
      // finishing them.
      while (chunks_done.load(std::memory_order_acquire) < chunks) std::this_thread::yield();
      // The part's sums and products on its own stack where they fit (a
      // block from the heap here made every pool thread set up an arena of
      // the allocator's on its first sum, some 0.2 ms of a medium fit's first
      // iteration): pieces of kPieceLength; one thread alone sums whole rows.
      std::array<double, kPieceLength> piece_sums{};
      std::vector<double> row_sums;
      double* local = piece_sums.data();
      if (piece_length > kPieceLength) {
        row_sums.resize(static_cast<std::size_t>(piece_length));
        local = row_sums.data();
      }
      std::array<double, kSumsAtOnce * kValueChunk> products;
      for (std::size_t i; piece_counter.take(i);) {
        const RowPiece& piece = pieces[i];
        double* sum = piece.k == 0 ? &(*b)(piece.first) : &(*a)(piece.k, piece.first);
        const int length = piece.last - piece.first + 1;
        std::copy(sum, sum + length, local);
        if (piece.k == 0) {
          add_rhs_piece(piece.first, piece.last, count, logs, products.data(), local);
        } else {
          add_piece(piece, weighted, count, logs, products.data(), local);
        }
        std::copy(local, local + length, sum);
        const std::size_t done =
            elements_done.fetch_add(static_cast<std::size_t>(length), std::memory_order_relaxed) +
            static_cast<std::size_t>(length);
        if (observer != nullptr && std::this_thread::get_id() == caller) {
          observer->normal_equations(static_cast<double>(done) / all_elements);
        }
      }
    });
  }
  if (a != nullptr) {
    for (int k = 1; k <= num_parms; ++k) {
      for (int m = 1; m < k; ++m) (*a)(m, k) = (*a)(k, m);
    }
  }
}

}  // namespace

// The sums are formed by normal_sums (above).
math::Matrix normal_matrix(NormalKind kind,
                           int num_eqns,
                           int num_parms,
                           int num_exps,
                           int num_meas,
                           const math::IntVector& num_pts,
                           const math::IntVector& meas_vars,
                           const math::MeasTable& wf,
                           const math::MeasTable& factors,
                           const odeverc::Solutions& solutions,
                           NormalProgress* progress) {
  const double products =
      product_count(num_exps, num_meas, num_pts, num_parms * (num_parms + 1) / 2.0);
  return normal_matrix(kind, num_eqns, num_parms, num_exps, num_meas, num_pts, meas_vars, wf,
                       factors, solutions, sum_threads(products), progress);
}

math::Matrix normal_matrix(NormalKind kind,
                           int num_eqns,
                           int num_parms,
                           int num_exps,
                           int num_meas,
                           const math::IntVector& num_pts,
                           const math::IntVector& meas_vars,
                           const math::MeasTable& wf,
                           const math::MeasTable& factors,
                           const odeverc::Solutions& solutions,
                           int threads,
                           NormalProgress* progress) {
  math::Matrix a(num_parms, num_parms);
  normal_sums(kind, num_eqns, num_parms, num_exps, num_meas, num_pts, meas_vars, wf, factors,
              nullptr, solutions, threads, progress, nullptr, &a);
  return a;
}

math::Vector normal_rhs(NormalKind kind,
                        int num_eqns,
                        int num_parms,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars,
                        const math::MeasTable& wf,
                        const math::MeasTable& factors,
                        const math::MeasTable& yexp,
                        const odeverc::Solutions& solutions,
                        int threads,
                        NormalProgress* progress) {
  assert(kind == NormalKind::newton_raphson || kind == NormalKind::quasilinearization);
  math::Vector b(num_parms);
  normal_sums(kind, num_eqns, num_parms, num_exps, num_meas, num_pts, meas_vars, wf, factors, &yexp,
              solutions, threads, progress, &b, nullptr);
  return b;
}

namespace {

// Clipped products of normal_equations: the lower triangle of A and b.
double equations_products(int num_parms,
                          int num_exps,
                          int num_meas,
                          const math::IntVector& num_pts) {
  return product_count(num_exps, num_meas, num_pts, num_parms * (num_parms + 1) / 2.0 + num_parms);
}

}  // namespace

int normal_equations_threads(int num_parms,
                             int num_exps,
                             int num_meas,
                             const math::IntVector& num_pts) {
  return sum_threads(equations_products(num_parms, num_exps, num_meas, num_pts));
}

NormalEquations normal_equations(NormalKind kind,
                                 int num_eqns,
                                 int num_parms,
                                 int num_exps,
                                 int num_meas,
                                 const math::IntVector& num_pts,
                                 const math::IntVector& meas_vars,
                                 const math::MeasTable& wf,
                                 const math::MeasTable& factors,
                                 const math::MeasTable& yexp,
                                 const odeverc::Solutions& solutions,
                                 NormalProgress* progress) {
  assert(kind == NormalKind::newton_raphson || kind == NormalKind::quasilinearization);
  NormalEquations equations{math::Vector(num_parms), math::Matrix(num_parms, num_parms)};
  normal_sums(kind, num_eqns, num_parms, num_exps, num_meas, num_pts, meas_vars, wf, factors, &yexp,
              solutions, normal_equations_threads(num_parms, num_exps, num_meas, num_pts), progress,
              &equations.b, &equations.a);
  return equations;
}

double sum_sq_residuals(const math::MeasTable& yexp,
                        const odeverc::Solutions& solutions,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars) {
  double sum = 0.0;
  for (int e = 1; e <= num_exps; ++e) {
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const double r0 = yexp(e)(j, l) - solutions(e)(j, meas_vars(l));
        sum = sum + clipmath::clip_square(r0);
      }
    }
  }
  return sum;
}

ParameterUpdate newton_raphson_update(const math::Vector& parameter, const math::Vector& delta) {
  assert(parameter.size() == delta.size());
  ParameterUpdate update{parameter, delta};
  for (int k = 1; k <= parameter.size(); ++k) update.parameter(k) = parameter(k) + delta(k);
  return update;
}

ParameterUpdate quasilinearization_update(const math::Vector& parameter,
                                          const math::Vector& new_estimate) {
  assert(parameter.size() == new_estimate.size());
  ParameterUpdate update{new_estimate, math::Vector(parameter.size())};
  for (int k = 1; k <= parameter.size(); ++k) update.delta(k) = new_estimate(k) - parameter(k);
  return update;
}

math::Vector frac_change(const math::Vector& delta, const math::Vector& parameter) {
  assert(parameter.size() == delta.size());
  math::Vector change(delta.size());
  for (int k = 1; k <= delta.size(); ++k) {
    change(k) = parameter(k) != 0.0 ? delta(k) / parameter(k) : delta(k);
  }
  return change;
}

bool search_converged(const math::Vector& frac_change, double criterion) {
  bool converged = true;
  for (int k = 1; k <= frac_change.size(); ++k) {
    // Written so that a change that is not a number fails the test.
    if (!(math::absolute(frac_change(k)) <= criterion)) converged = false;
  }
  return converged;
}

}  // namespace estimation
