// Clipped arithmetic: products and exponentials whose nonzero results are
// held between 1e-300 and 1e+300 in magnitude, products formed through
// logarithms.
#pragma once

#include <cmath>

#include "math/math.h"

namespace clipmath {

inline constexpr double clip_big = 1e+300;
inline constexpr double clip_small = 1e-300;
// ln(clip_big), computed from clip_big at start-up: 690.7755278982137.
extern const double clip_log_big;

// Writes the notice line of this module to the console.
void write_notice();
// The start-up test of the module: ends with "End test code for clipmath\n".
void start_up_test();

// |x| >= clip_log_big: clip_small for negative x, clip_big otherwise;
// else math_e^x. Inline: the normal equations call it for every product (the
// power function stays a call of math::exponential, so its bits do not
// depend on where clip_exp is expanded).
inline double clip_exp(double x) {
  if (math::absolute(x) >= clip_log_big) return x < 0 ? clip_small : clip_big;
  return math::exponential(x);
}

// 0 when x or y is exactly 0; else signum(x)·signum(y) times clip_big when
// ln|x| + ln|y| > clip_log_big, otherwise times clip_exp(ln|x| + ln|y|).
double clip_mult(double x, double y);

// clip_mult(x, x), the same bits, with one logarithm (ln|x| + ln|x| is the
// sum clip_mult forms).
double clip_square(double x);

// A factor of clip_mult taken apart once, for loops that multiply the same
// value many times: its sign (signum) and ln|x|, or zero.
struct LogFactor {
  bool zero = true;
  int sign = 0;
  double log_abs = 0.0;
};
// Inline: the normal equations split every sensitivity.
inline LogFactor log_factor(double x) {
  if (x == 0.0) return {};
  return {false, math::signum(x), std::log(math::absolute(x))};
}

// clip_mult(x, y) from the parts of x and y: the same bits, without the two
// logarithms.
inline double clip_mult(const LogFactor& x, const LogFactor& y) {
  if (x.zero || y.zero) return 0.0;
  const int s = x.sign * y.sign;
  const double l = x.log_abs + y.log_abs;
  if (l > clip_log_big) return s * clip_big;
  return s * clip_exp(l);
}

// Factors of clip_mult taken apart into arrays: factor i has the sign
// sign[i] (+1, -1, or 0 for a zero factor) and ln|factor| = log_abs[i] (any
// finite value where the sign is 0).
struct SplitFactors {
  const double* sign;
  const double* log_abs;
};
// The split form of log_factor(x), into sign and log_abs.
inline void split_factor(double x, double& sign, double& log_abs) {
  const LogFactor f = log_factor(x);
  sign = f.zero ? 0.0 : f.sign;
  log_abs = f.zero ? 0.0 : f.log_abs;
}

// The instructions clip_mult_each may use: the widest the processor has
// (four lanes with AVX2, else two with SSE2), or at most four, at most two,
// or none, so that tests can compare the paths. Every path gives the same
// bits.
enum class RowPath { kWidest, kFourLanes, kTwoLanes, kScalar };

// out[i] = clip_mult(x_i, y_i) for i = 0 .. count - 1, the same bits, several
// products at a time.
void clip_mult_each(const SplitFactors& x,
                    const SplitFactors& y,
                    int count,
                    double* out,
                    RowPath path = RowPath::kWidest);
// Whether this build and processor have the instructions of `path`.
bool row_path_available(RowPath path);

}  // namespace clipmath
