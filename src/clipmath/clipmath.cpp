// Clipped arithmetic.
#include "clipmath/clipmath.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "math/math.h"
#include "platform/console.h"

namespace clipmath {

const double clip_log_big = std::log(clip_big);

void write_notice() {
  platform::write_text("ratefit clipped arithmetic (clipmath), the ratefit project, 2026\n");
}

void start_up_test() { platform::write_text("End test code for clipmath\n"); }

double clip_mult(double x, double y) {
  if (x == 0.0) return 0.0;
  if (y == 0.0) return 0.0;
  const int s = math::signum(x) * math::signum(y);
  const double l = std::log(math::absolute(x)) + std::log(math::absolute(y));
  if (l > clip_log_big) return s * clip_big;
  return s * clip_exp(l);
}

double clip_square(double x) {
  if (x == 0.0) return 0.0;
  const int s = math::signum(x) * math::signum(x);
  const double log_abs = std::log(math::absolute(x));
  const double l = log_abs + log_abs;
  if (l > clip_log_big) return s * clip_big;
  return s * clip_exp(l);
}

namespace {

// One product of clip_mult_each: clip_mult(LogFactor, LogFactor) on the
// split factors.
double clip_mult_split(double x_sign, double x_log_abs, double y_sign, double y_log_abs) {
  if (x_sign == 0.0 || y_sign == 0.0) return 0.0;
  const double s = x_sign * y_sign;
  const double l = x_log_abs + y_log_abs;
  if (l > clip_log_big) return s * clip_big;
  return s * clip_exp(l);
}

// clip_mult_split where the exponential's fast path is known to give way:
// the power straight from the power function.
double clip_mult_split_by_pow(double x_sign, double x_log_abs, double y_sign, double y_log_abs) {
  if (x_sign == 0.0 || y_sign == 0.0) return 0.0;
  const double s = x_sign * y_sign;
  const double l = x_log_abs + y_log_abs;
  if (l > clip_log_big) return s * clip_big;
  if (math::absolute(l) >= clip_log_big) return s * (l < 0 ? clip_small : clip_big);
  return s * math::exponential_detail::exponential_by_pow(l);
}

// Products of the wide forms taken at a time: the lanes the fast path is not
// sure of are listed (without a jump) and formed afterwards from the power
// function, so that the loop runs on without mispredicted branches.
constexpr int kWideBlock = 256;

// Forms the products the wide forms listed as unsure in a block from
// `block` on: each entry is an offset i in the block times 16 plus a mask of
// the lanes block + i + 0 .. 3 to form.
// (One entry, written every time and kept only when its mask is not empty,
// costs the loop less than an entry per lane.)
void form_unsure(const SplitFactors& x,
                 const SplitFactors& y,
                 int block,
                 const int* unsure,
                 int unsure_count,
                 double* out) {
  for (int u = 0; u < unsure_count; ++u) {
    const int first = block + (unsure[u] >> 4);
    for (int lanes = unsure[u] & 15; lanes != 0; lanes &= lanes - 1) {
      const int at = first + std::countr_zero(static_cast<unsigned>(lanes));
      out[at] = clip_mult_split_by_pow(x.sign[at], x.log_abs[at], y.sign[at], y.log_abs[at]);
    }
  }
}

// The lanes of the wide forms follow clip_mult_split case by case: a zero
// factor gives +0 whatever the logarithms; l >= ln big gives big (l > ln big
// directly, l = ln big through clip_exp); l <= -ln big gives small;
// otherwise the power, from the fast path or, lane by lane, from pow.

#if defined(__SSE2__)
// Products i = begin .. count - 1 two at a time, as far as pairs go; returns
// where it stopped.
int clip_mult_pairs(
    const SplitFactors& x, const SplitFactors& y, int begin, int count, double* out) {
  const __m128d big = _mm_set1_pd(clip_big);
  const __m128d small = _mm_set1_pd(clip_small);
  const __m128d log_big = _mm_set1_pd(clip_log_big);
  const __m128d minus_log_big = _mm_set1_pd(-clip_log_big);
  const __m128d zero = _mm_setzero_pd();
  int i = begin;
  while (i + 2 <= count) {
    int unsure[kWideBlock];
    int unsure_count = 0;
    const int block = i;
    const int end = std::min(count, i + kWideBlock);
    for (; i + 2 <= end; i += 2) {
      const __m128d xs = _mm_loadu_pd(x.sign + i);
      const __m128d ys = _mm_loadu_pd(y.sign + i);
      const __m128d l = _mm_add_pd(_mm_loadu_pd(x.log_abs + i), _mm_loadu_pd(y.log_abs + i));
      const __m128d above = _mm_cmpge_pd(l, log_big);
      const __m128d below = _mm_cmple_pd(l, minus_log_big);
      __m128d power;
      const int sure = math::exponential_fast_path(l, power);
      const int redo = ~(sure | _mm_movemask_pd(_mm_or_pd(above, below))) & 3;
      unsure[unsure_count] = (i - block) << 4 | redo;
      unsure_count += static_cast<int>(redo != 0);
      __m128d clipped = _mm_or_pd(_mm_and_pd(above, big), _mm_and_pd(below, small));
      clipped = _mm_or_pd(clipped, _mm_andnot_pd(_mm_or_pd(above, below), power));
      const __m128d product = _mm_mul_pd(_mm_mul_pd(xs, ys), clipped);
      const __m128d zero_factor = _mm_or_pd(_mm_cmpeq_pd(xs, zero), _mm_cmpeq_pd(ys, zero));
      _mm_storeu_pd(out + i, _mm_andnot_pd(zero_factor, product));
    }
    form_unsure(x, y, block, unsure, unsure_count, out);
  }
  return i;
}
#endif

#if defined(RATEFIT_HAVE_AVX2_PATHS)
// The same four at a time, for processors with AVX2.
[[gnu::target("avx2")]] int clip_mult_quads(const SplitFactors& x,
                                            const SplitFactors& y,
                                            int count,
                                            double* out) {
  const __m256d big = _mm256_set1_pd(clip_big);
  const __m256d small = _mm256_set1_pd(clip_small);
  const __m256d log_big = _mm256_set1_pd(clip_log_big);
  const __m256d minus_log_big = _mm256_set1_pd(-clip_log_big);
  const __m256d zero = _mm256_setzero_pd();
  int i = 0;
  while (i + 4 <= count) {
    int unsure[kWideBlock];
    int unsure_count = 0;
    const int block = i;
    const int end = std::min(count, i + kWideBlock);
    for (; i + 4 <= end; i += 4) {
      const __m256d xs = _mm256_loadu_pd(x.sign + i);
      const __m256d ys = _mm256_loadu_pd(y.sign + i);
      const __m256d l =
          _mm256_add_pd(_mm256_loadu_pd(x.log_abs + i), _mm256_loadu_pd(y.log_abs + i));
      const __m256d above = _mm256_cmp_pd(l, log_big, _CMP_GE_OQ);
      const __m256d below = _mm256_cmp_pd(l, minus_log_big, _CMP_LE_OQ);
      __m256d power;
      const int sure = math::exponential_fast_path(l, power);
      const int redo = ~(sure | _mm256_movemask_pd(_mm256_or_pd(above, below))) & 15;
      // The quad and its unsure lanes in one entry, listed when there are any.
      unsure[unsure_count] = (i - block) << 4 | redo;
      unsure_count += static_cast<int>(redo != 0);
      __m256d clipped = _mm256_or_pd(_mm256_and_pd(above, big), _mm256_and_pd(below, small));
      clipped = _mm256_or_pd(clipped, _mm256_andnot_pd(_mm256_or_pd(above, below), power));
      const __m256d product = _mm256_mul_pd(_mm256_mul_pd(xs, ys), clipped);
      const __m256d zero_factor =
          _mm256_or_pd(_mm256_cmp_pd(xs, zero, _CMP_EQ_OQ), _mm256_cmp_pd(ys, zero, _CMP_EQ_OQ));
      _mm256_storeu_pd(out + i, _mm256_andnot_pd(zero_factor, product));
    }
    form_unsure(x, y, block, unsure, unsure_count, out);
  }
  return i;
}

bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

}  // namespace

void clip_mult_each(
    const SplitFactors& x, const SplitFactors& y, int count, double* out, RowPath path) {
  int i = 0;
#if defined(RATEFIT_HAVE_AVX2_PATHS)
  if ((path == RowPath::kWidest || path == RowPath::kFourLanes) && processor_has_avx2()) {
    i = clip_mult_quads(x, y, count, out);
  }
#endif
#if defined(__SSE2__)
  if (path != RowPath::kScalar) i = clip_mult_pairs(x, y, i, count, out);
#endif
  for (; i < count; ++i) out[i] = clip_mult_split(x.sign[i], x.log_abs[i], y.sign[i], y.log_abs[i]);
}

bool row_path_available(RowPath path) {
#if defined(RATEFIT_HAVE_AVX2_PATHS)
  if (path == RowPath::kFourLanes) return processor_has_avx2();
#else
  if (path == RowPath::kFourLanes) return false;
#endif
#if !defined(__SSE2__)
  if (path == RowPath::kTwoLanes) return false;
#endif
  return true;
}

}  // namespace clipmath
