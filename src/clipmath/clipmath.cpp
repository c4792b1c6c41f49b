// Clipped arithmetic.
#include "clipmath/clipmath.h"

#include <cmath>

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

}  // namespace clipmath
