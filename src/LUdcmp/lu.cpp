// Doolittle LU decomposition without pivoting and the solves built on it.
//
// The decomposition runs row by row: row i receives, for k = 1, 2, ... i-1,
// its multiplier lu(i, k) times the final row k of U. Element (i, j) thus
// receives the terms lu(i, k)·lu(k, j) in ascending k, a term skipped when
// either factor is exactly 0, and an element of L is divided by its pivot
// after its last term: the operations, in the order, of the element-by-
// element sums, while the inner loop walks a row. Only the nonzero entries of
// each finished row of U are visited, so sparse matrices cost little.
#include "LUdcmp/lu.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "math/math.h"
#include "math/reuse.h"
#include "platform/console.h"
#include "platform/thread_pool.h"

namespace LUdcmp {

void write_notice() {
  platform::write_text("ratefit LU decomposition (LUdcmp), the ratefit project, 2026\n");
}

namespace {

// Row i minus f times the entries cols of row k (f nonzero). When every
// entry right of the diagonal is listed, the row is one contiguous run.
void subtract_row(
    double* row_i, const double* row_k, double f, const int* cols, int count, int first, int last) {
  if (count == last - first + 1) {
    for (int j = first; j <= last; ++j) row_i[j] = row_i[j] - f * row_k[j];
    return;
  }
  for (int c = 0; c < count; ++c) {
    const int j = cols[c];
    row_i[j] = row_i[j] - f * row_k[j];
  }
}

constexpr unsigned char kPositive = 0;
constexpr unsigned char kNegative = 1;
constexpr unsigned char kOther = 2;

// Spins on a row not yet final before a waiting part yields its core.
constexpr int kSpinsBeforeYield = 4096;

// a / pivot for a nonzero pivot. A zero a gives the zero of the sign rule
// without a division (unless the pivot is NaN): the same bits, faster.
double quotient(double a, double pivot) {
  if (a == 0.0 && !std::isnan(pivot)) return std::signbit(a) != std::signbit(pivot) ? -0.0 : 0.0;
  return a / pivot;
}

}  // namespace

namespace {

// lu = the leading n×n block of a (nothing to do when they are one matrix).
void copy_leading_block(int n, const math::Matrix& a, math::Matrix& lu) {
  assert(a.rows() >= n && a.cols() >= n);
  if (&a == &lu) return;
  math::ensure_size(lu, n, n);
  for (int i = 1; i <= n; ++i) {
    const std::span<const double> from = a.row(i);
    const std::span<double> to = lu.row(i);
    for (int j = 0; j < n; ++j) to[static_cast<std::size_t>(j)] = from[static_cast<std::size_t>(j)];
  }
}

void decompose_serial(int n, math::Matrix& lu, LuPattern& pattern) {
  pattern.lower_cols.clear();
  pattern.upper_cols.clear();
  pattern.lower_start.assign(static_cast<std::size_t>(n) + 1, 0);
  pattern.upper_start.assign(static_cast<std::size_t>(n) + 1, 0);
  // A 0 x 0 matrix (a network without reactions) has no storage to point into.
  if (n < 1) return;
  const std::size_t stride = static_cast<std::size_t>(lu.cols());
  // 0-based pointers with the 1-based column offset folded in: row(i)[j], j = 1 .. n.
  double* base = lu.data() - 1;
  // Per finished row k: whether its pivot is positive (not NaN), negative, or
  // 0 or NaN.
  thread_local std::vector<unsigned char> pivot_sign;
  pivot_sign.assign(static_cast<std::size_t>(n) + 1, kOther);
  for (int i = 1; i <= n; ++i) {
    double* row_i = base + static_cast<std::size_t>(i - 1) * stride;
    // Row i of L, left to right: each entry has received all its terms when
    // it is reached, is divided by its pivot, and its multiple of row k of U
    // goes to the entries on its right.
    for (int k = 1; k <= i - 1; ++k) {
      const double* row_k = base + static_cast<std::size_t>(k - 1) * stride;
      // A zero entry over a positive pivot stays as it is (the common case
      // of a sparse row, decided without reading row k).
      if (row_i[k] == 0.0 && pivot_sign[static_cast<std::size_t>(k)] == kPositive) continue;
      const double pivot = row_k[k];
      // A zero pivot ends the run at its first division (row k + 1), as
      // math::divide does.
      if (pivot == 0.0) (void)math::divide(row_i[k], pivot);
      const double f = quotient(row_i[k], pivot);
      row_i[k] = f;
      if (f == 0.0) continue;
      pattern.lower_cols.push_back(k);
      const std::size_t from =
          static_cast<std::size_t>(pattern.upper_start[static_cast<std::size_t>(k - 1)]);
      const std::size_t to =
          static_cast<std::size_t>(pattern.upper_start[static_cast<std::size_t>(k)]);
      subtract_row(row_i, row_k, f, pattern.upper_cols.data() + from, static_cast<int>(to - from),
                   k + 1, n);
    }
    pattern.lower_start[static_cast<std::size_t>(i)] = static_cast<int>(pattern.lower_cols.size());
    // Row i of U is final.
    const double pivot_i = row_i[i];
    unsigned char sign = kPositive;
    if (std::isnan(pivot_i) || pivot_i == 0.0) {
      sign = kOther;
    } else if (std::signbit(pivot_i)) {
      sign = kNegative;
    }
    pivot_sign[static_cast<std::size_t>(i)] = sign;
    for (int j = i + 1; j <= n; ++j) {
      if (row_i[j] != 0.0) pattern.upper_cols.push_back(j);
    }
    pattern.upper_start[static_cast<std::size_t>(i)] = static_cast<int>(pattern.upper_cols.size());
  }
}

// The parallel decomposition: decompose_serial's rows, each on one thread.
// Row i belongs to part (i - 1) mod parts, which works through it as the
// serial loop does, waiting where it needs a row of U that is not yet final;
// rows become final in order, so one counter says how far they are. Every
// element thus receives the same operations in the same order, and each
// thread walks its rows contiguously, as the serial loop does.
struct SharedFactorization {
  int n = 0;
  double* base = nullptr;  // row(i)[j] is base[(i - 1)·stride + j]
  std::size_t stride = 0;
  alignas(64) std::atomic<int> final_rows{0};         // rows 1 .. final_rows of U are final
  alignas(64) std::atomic<int> zero_pivot{0};         // the first zero pivot k < n, or 0
  alignas(64) std::vector<unsigned char> pivot_sign;  // as in decompose_serial
  std::vector<int> upper_cols, upper_count;  // row i: upper_cols[upper_at(i) ..] (n - i room)
  std::vector<int> lower_cols, lower_count;  // row i: lower_cols[lower_at(i) ..] (i - 1 room)

  std::size_t upper_at(int i) const {
    const std::size_t r = static_cast<std::size_t>(i - 1);
    return r * static_cast<std::size_t>(n) - r * (r + 1) / 2;
  }
  static std::size_t lower_at(int i) {
    const std::size_t r = static_cast<std::size_t>(i - 1);
    return r == 0 ? 0 : r * (r - 1) / 2;
  }
  double* row(int i) const { return base + static_cast<std::size_t>(i - 1) * stride; }
};

// Row i of U is final: its pivot's sign and the columns of its nonzero
// entries right of the diagonal, then the release that publishes them.
void finish_row(SharedFactorization& s, int i) {
  const double* row_i = s.row(i);
  const double pivot_i = row_i[i];
  unsigned char sign = kPositive;
  if (std::isnan(pivot_i) || pivot_i == 0.0) {
    sign = kOther;
  } else if (std::signbit(pivot_i)) {
    sign = kNegative;
  }
  s.pivot_sign[static_cast<std::size_t>(i)] = sign;
  int* cols = s.upper_cols.data() + s.upper_at(i);
  int count = 0;
  for (int j = i + 1; j <= s.n; ++j) {
    if (row_i[j] != 0.0) cols[count++] = j;
  }
  s.upper_count[static_cast<std::size_t>(i)] = count;
  // A zero pivot ends the run at the first division by it, in row i + 1:
  // the calling thread does that division once every part has stopped.
  if (pivot_i == 0.0 && i < s.n) s.zero_pivot.store(i, std::memory_order_relaxed);
  s.final_rows.store(i, std::memory_order_release);
}

// Waits until row k of U is final; returns how many rows are, or 0 when a
// zero pivot has stopped the decomposition.
int await_row(const SharedFactorization& s, int k) {
  int final_rows = 0;
  for (int spins = 0; (final_rows = s.final_rows.load(std::memory_order_acquire)) < k; ++spins) {
    if (s.zero_pivot.load(std::memory_order_relaxed) != 0) return 0;
    if (spins >= kSpinsBeforeYield) std::this_thread::yield();
  }
  return s.zero_pivot.load(std::memory_order_relaxed) != 0 ? 0 : final_rows;
}

void factor_part(void* context, int part, int parts) {
  SharedFactorization& s = *static_cast<SharedFactorization*>(context);
  int known = 0;  // rows known to be final
  for (int i = part + 1; i <= s.n; i += parts) {
    double* row_i = s.row(i);
    int* lower = s.lower_cols.data() + s.lower_at(i);
    int lower_count = 0;
    for (int k = 1; k <= i - 1; ++k) {
      if (k > known && (known = await_row(s, k)) == 0) return;
      if (row_i[k] == 0.0 && s.pivot_sign[static_cast<std::size_t>(k)] == kPositive) continue;
      const double* row_k = s.row(k);
      const double f = quotient(row_i[k], row_k[k]);  // row_k[k] is not 0 here
      row_i[k] = f;
      if (f == 0.0) continue;
      lower[lower_count++] = k;
      subtract_row(row_i, row_k, f, s.upper_cols.data() + s.upper_at(k),
                   s.upper_count[static_cast<std::size_t>(k)], k + 1, s.n);
    }
    s.lower_count[static_cast<std::size_t>(i)] = lower_count;
    finish_row(s, i);
  }
}

// False when the pool cannot run `parts` threads at once (lu untouched).
bool decompose_parallel(int n, int parts, math::Matrix& lu, LuPattern& pattern) {
  thread_local SharedFactorization s;
  s.n = n;
  s.base = lu.data() - 1;
  s.stride = static_cast<std::size_t>(lu.cols());
  const std::size_t triangle = static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2;
  s.pivot_sign.assign(static_cast<std::size_t>(n) + 1, kOther);
  if (s.upper_cols.size() < triangle + 1) s.upper_cols.resize(triangle + 1);
  if (s.lower_cols.size() < triangle + 1) s.lower_cols.resize(triangle + 1);
  s.upper_count.assign(static_cast<std::size_t>(n) + 1, 0);
  s.lower_count.assign(static_cast<std::size_t>(n) + 1, 0);
  s.final_rows.store(0, std::memory_order_relaxed);
  s.zero_pivot.store(0, std::memory_order_relaxed);
  if (!platform::run_concurrently(parts, factor_part, &s)) return false;
  if (const int k = s.zero_pivot.load(std::memory_order_relaxed); k != 0) {
    (void)math::divide(s.row(k + 1)[k], s.row(k)[k]);
  }
  // The pattern, row by row, from the lists of the parts.
  pattern.lower_start.assign(static_cast<std::size_t>(n) + 1, 0);
  pattern.upper_start.assign(static_cast<std::size_t>(n) + 1, 0);
  pattern.lower_cols.clear();
  pattern.upper_cols.clear();
  for (int i = 1; i <= n; ++i) {
    const std::size_t row = static_cast<std::size_t>(i);
    const int* lower = s.lower_cols.data() + s.lower_at(i);
    pattern.lower_cols.insert(pattern.lower_cols.end(), lower, lower + s.lower_count[row]);
    pattern.lower_start[row] = static_cast<int>(pattern.lower_cols.size());
    const int* upper = s.upper_cols.data() + s.upper_at(i);
    pattern.upper_cols.insert(pattern.upper_cols.end(), upper, upper + s.upper_count[row]);
    pattern.upper_start[row] = static_cast<int>(pattern.upper_cols.size());
  }
  return true;
}

}  // namespace

void lu_decompose_into(
    int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern, int threads) {
  copy_leading_block(n, a, lu);
  assert(lu.cols() >= n);
  if (threads > 1 && n > threads && decompose_parallel(n, threads, lu, pattern)) return;
  decompose_serial(n, lu, pattern);
}

double work_per_row(int n, const LuPattern& pattern) {
  if (n < 1 || pattern.lower_start.size() != static_cast<std::size_t>(n) + 1 ||
      pattern.upper_start.size() != static_cast<std::size_t>(n) + 1) {
    return 0.0;
  }
  double terms = 0.0;
  for (const int k : pattern.lower_cols) {
    const std::size_t row = static_cast<std::size_t>(k);
    terms += pattern.upper_start[row] - pattern.upper_start[row - 1];
  }
  return terms / n;
}

void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern) {
  const bool pays = n >= kThreadsFromSize && work_per_row(n, pattern) >= kThreadsFromWorkPerRow;
  lu_decompose_into(n, a, lu, pattern, pays ? platform::thread_limit() : 1);
}

void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu) {
  thread_local LuPattern pattern;
  lu_decompose_into(n, a, lu, pattern);
}

math::Matrix lu_decompose(int n, const math::Matrix& a) {
  math::Matrix lu;
  lu_decompose_into(n, a, lu);
  return lu;
}

void lu_solve_into(int n, const math::Matrix& lu, const math::Vector& b, math::Vector& x) {
  assert(b.size() >= n);
  if (&b != &x) {
    math::ensure_size(x, n);
    for (int i = 1; i <= n; ++i) x(i) = b(i);
  }
  for (int i = 1; i <= n; ++i) {
    const std::span<const double> row = lu.row(i);
    double sum = x(i);
    for (int j = 1; j <= i - 1; ++j) {
      const double f = row[static_cast<std::size_t>(j - 1)];
      if (f == 0.0) continue;
      const double g = x(j);
      if (g == 0.0) continue;
      sum = sum - f * g;
    }
    x(i) = sum;
  }
  for (int i = n; i >= 1; --i) {
    const std::span<const double> row = lu.row(i);
    double sum = x(i);
    for (int k = i + 1; k <= n; ++k) {
      const double f = row[static_cast<std::size_t>(k - 1)];
      if (f == 0.0) continue;
      const double g = x(k);
      if (g == 0.0) continue;
      sum = sum - f * g;
    }
    x(i) = math::divide(sum, row[static_cast<std::size_t>(i - 1)]);
  }
}

void lu_pattern(int n, const math::Matrix& lu, LuPattern& pattern) {
  pattern.lower_cols.clear();
  pattern.upper_cols.clear();
  pattern.lower_start.assign(static_cast<std::size_t>(n) + 1, 0);
  pattern.upper_start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    const std::span<const double> row = lu.row(i);
    for (int j = 1; j <= i - 1; ++j) {
      if (row[static_cast<std::size_t>(j - 1)] != 0.0) pattern.lower_cols.push_back(j);
    }
    pattern.lower_start[static_cast<std::size_t>(i)] = static_cast<int>(pattern.lower_cols.size());
    for (int j = i + 1; j <= n; ++j) {
      if (row[static_cast<std::size_t>(j - 1)] != 0.0) pattern.upper_cols.push_back(j);
    }
    pattern.upper_start[static_cast<std::size_t>(i)] = static_cast<int>(pattern.upper_cols.size());
  }
}

void lu_solve_into(int n,
                   const math::Matrix& lu,
                   const LuPattern& pattern,
                   const math::Vector& b,
                   math::Vector& x) {
  assert(b.size() >= n);
  assert(pattern.lower_start.size() == static_cast<std::size_t>(n) + 1);
  if (&b != &x) {
    math::ensure_size(x, n);
    for (int i = 1; i <= n; ++i) x(i) = b(i);
  }
  if (n < 1) return;          // nothing to solve, and no storage to point into
  double* xs = x.data() - 1;  // xs[i] is x(i)
  for (int i = 1; i <= n; ++i) {
    const double* row = lu.row(i).data() - 1;
    double sum = xs[i];
    const int from = pattern.lower_start[static_cast<std::size_t>(i - 1)];
    const int to = pattern.lower_start[static_cast<std::size_t>(i)];
    if (to - from == i - 1) {  // a full row: no index list needed
      for (int j = 1; j <= i - 1; ++j) {
        const double g = xs[j];
        if (g == 0.0) continue;
        sum = sum - row[j] * g;
      }
    } else {
      for (int c = from; c < to; ++c) {
        const int j = pattern.lower_cols[static_cast<std::size_t>(c)];
        const double g = xs[j];
        if (g == 0.0) continue;
        sum = sum - row[j] * g;
      }
    }
    xs[i] = sum;
  }
  for (int i = n; i >= 1; --i) {
    const double* row = lu.row(i).data() - 1;
    double sum = xs[i];
    const int from = pattern.upper_start[static_cast<std::size_t>(i - 1)];
    const int to = pattern.upper_start[static_cast<std::size_t>(i)];
    if (to - from == n - i) {
      for (int k = i + 1; k <= n; ++k) {
        const double g = xs[k];
        if (g == 0.0) continue;
        sum = sum - row[k] * g;
      }
    } else {
      for (int c = from; c < to; ++c) {
        const int k = pattern.upper_cols[static_cast<std::size_t>(c)];
        const double g = xs[k];
        if (g == 0.0) continue;
        sum = sum - row[k] * g;
      }
    }
    xs[i] = math::divide(sum, row[i]);
  }
}

math::Vector lu_solve(int n, const math::Matrix& lu, const math::Vector& b) {
  math::Vector x;
  lu_solve_into(n, lu, b, x);
  return x;
}

math::Vector solve_linear(int n, const math::Matrix& a, const math::Vector& b) {
  return lu_solve(n, lu_decompose(n, a), b);
}

math::Matrix invert_matrix(int n, const math::Matrix& a) {
  const math::Matrix lu = lu_decompose(n, a);
  math::Matrix inverse(n, n);
  math::Vector unit(n);
  math::Vector column;
  for (int i = 1; i <= n; ++i) {
    math::assign_zeros(unit, n);
    unit(i) = 1.0;
    lu_solve_into(n, lu, unit, column);
    for (int r = 1; r <= n; ++r) inverse(r, i) = column(r);
  }
  return inverse;
}

}  // namespace LUdcmp
