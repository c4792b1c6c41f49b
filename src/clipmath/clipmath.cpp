// Clipped arithmetic.
#include "clipmath/clipmath.h"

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

LogFactor log_factor(double x) {
  if (x == 0.0) return {};
  return {false, math::signum(x), std::log(math::absolute(x))};
}

namespace {

// One product of clip_mult_row: clip_mult(LogFactor, LogFactor) on the split
// factors.
double clip_mult_split(double x_sign, double x_log_abs, double y_sign, double y_log_abs) {
  if (x_sign == 0.0 || y_sign == 0.0) return 0.0;
  const double s = x_sign * y_sign;
  const double l = x_log_abs + y_log_abs;
  if (l > clip_log_big) return s * clip_big;
  return s * clip_exp(l);
}

}  // namespace

void clip_mult_row(const double* sign,
                   const double* log_abs,
                   double y_sign,
                   double y_log_abs,
                   int count,
                   double* out) {
  int i = 0;
#if defined(__SSE2__)
  if (y_sign != 0.0) {
    const __m128d ys = _mm_set1_pd(y_sign);
    const __m128d yl = _mm_set1_pd(y_log_abs);
    const __m128d big = _mm_set1_pd(clip_big);
    const __m128d small = _mm_set1_pd(clip_small);
    const __m128d log_big = _mm_set1_pd(clip_log_big);
    const __m128d zero = _mm_setzero_pd();
    for (; i + 2 <= count; i += 2) {
      const __m128d xs = _mm_loadu_pd(sign + i);
      const __m128d l = _mm_add_pd(_mm_loadu_pd(log_abs + i), yl);
      // Lanes by the scalar cases: l > ln big gives big; otherwise |l| >=
      // ln big gives small below 0 and big above; otherwise the power.
      const __m128d above = _mm_cmpge_pd(l, log_big);
      const __m128d below = _mm_cmple_pd(l, _mm_sub_pd(zero, log_big));
      __m128d power;
      int sure = math::exponential_fast_path(l, power);
      const int needed = ~_mm_movemask_pd(_mm_or_pd(above, below)) & 3;
      if ((sure & needed) != needed) {
        alignas(16) double lanes[2];
        alignas(16) double values[2];
        _mm_store_pd(lanes, l);
        _mm_store_pd(values, power);
        for (int lane = 0; lane < 2; ++lane) {
          if ((needed >> lane & 1) != 0 && (sure >> lane & 1) == 0) {
            values[lane] = math::exponential_detail::exponential_by_pow(lanes[lane]);
          }
        }
        power = _mm_load_pd(values);
      }
      __m128d clipped = _mm_or_pd(_mm_and_pd(above, big), _mm_and_pd(below, small));
      clipped = _mm_or_pd(clipped, _mm_andnot_pd(_mm_or_pd(above, below), power));
      const __m128d product = _mm_mul_pd(_mm_mul_pd(xs, ys), clipped);
      // A zero factor gives +0, whatever its logarithm.
      _mm_storeu_pd(out + i, _mm_andnot_pd(_mm_cmpeq_pd(xs, zero), product));
    }
  }
#endif
  for (; i < count; ++i) out[i] = clip_mult_split(sign[i], log_abs[i], y_sign, y_log_abs);
}

}  // namespace clipmath
