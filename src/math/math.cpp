// Small numeric functions.
#include "math/math.h"

#include "platform/console.h"
#include "platform/fatal.h"

namespace math {

void write_notice() {
  platform::write_text("ratefit numeric functions (math), the ratefit project, 2026\n");
}

double divide(double a, double b) {
  if (b == 0.0) platform::fatal_error("attempt to divide by 0");
  return a / b;
}

}  // namespace math
