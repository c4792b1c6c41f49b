// Tests of math::exponential's fast path: every result the same bits as
// std::pow(math_e, x), on random arguments of every range the estimator
// meets, on the table's own boundaries and on special values.
#include "math/exponential.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/math.h"

namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Checks the arguments against the power function and returns the share the
// fast path was sure of.
double check_against_pow(const std::vector<double>& xs) {
  int sure = 0;
  int mismatches = 0;
  for (const double x : xs) {
    const double expected = std::pow(math::math_e, x);
    double fast = 0.0;
    if (math::exponential_fast_path(x, fast)) {
      ++sure;
      if (!same_bits(fast, expected) && ++mismatches <= 5) {
        ADD_FAILURE() << std::hexfloat << "x = " << x << ": fast path " << fast << ", pow "
                      << expected;
      }
    }
    if (!same_bits(math::exponential(x), expected) && ++mismatches <= 5) {
      ADD_FAILURE() << std::hexfloat << "x = " << x << ": exponential " << math::exponential(x)
                    << ", pow " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  return static_cast<double>(sure) / static_cast<double>(xs.size());
}

TEST(Exponential, SameBitsAsPowOnRandomArguments) {
  // Sums of two logarithms of sensitivities (mostly -60 .. 10), the whole
  // range of the clipped exponential, small arguments, and tiny ones.
  struct Range {
    double low;
    double high;
  };
  const Range ranges[] = {{-60.0, 10.0}, {-690.8, 690.8}, {-2.0, 2.0}, {-1e-3, 1e-3}};
  std::mt19937_64 generator(20261222);
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> draw(range.low, range.high);
    std::vector<double> xs(400000);
    for (double& x : xs) x = draw(generator);
    const double sure = check_against_pow(xs);
    // The fall-back is for arguments near a rounding boundary only.
    EXPECT_GT(sure, 0.85) << range.low << " .. " << range.high;
  }
}

TEST(Exponential, SameBitsAtTheTableBoundaries) {
  // Arguments next to k·ln2/256, where the nearest k changes and r is at its
  // largest, and next to the integers.
  std::vector<double> xs;
  for (int k = -256 * 40; k <= 256 * 40; k += 7) {
    const double centre = (k + 0.5) * std::log(2.0) / 256;
    double below = centre;
    double above = centre;
    for (int i = 0; i < 4; ++i) {
      xs.push_back(below);
      xs.push_back(above);
      below = std::nextafter(below, -1e300);
      above = std::nextafter(above, 1e300);
    }
  }
  for (int n = -690; n <= 690; ++n) {
    xs.push_back(n);
    xs.push_back(std::nextafter(static_cast<double>(n), 1e300));
    xs.push_back(std::nextafter(static_cast<double>(n), -1e300));
  }
  check_against_pow(xs);
}

TEST(Exponential, SpecialValuesGoToThePowerFunction) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double cases[] = {
      0.0,    -0.0,    1.0,     -1.0,  1e-300, -1e-300,
      5e-324, 699.999, -699.99, 700.0, -700.0, 709.7,
      -745.0, 800.0,   -800.0,  kInf,  -kInf,  std::numeric_limits<double>::quiet_NaN()};
  for (const double x : cases) {
    EXPECT_TRUE(same_bits(math::exponential(x), std::pow(math::math_e, x))) << x;
  }
  // Exact powers of two and the edges of the range are left to the power
  // function: 1 = math_e^0 is exact, and beyond ±700 the scaling could leave
  // the normal numbers.
  double result = 0.0;
  EXPECT_FALSE(math::exponential_fast_path(0.0, result));
  EXPECT_FALSE(math::exponential_fast_path(700.0, result));
  EXPECT_FALSE(math::exponential_fast_path(-kInf, result));
  EXPECT_FALSE(math::exponential_fast_path(std::numeric_limits<double>::quiet_NaN(), result));
  EXPECT_EQ(math::exponential(1.0), math::math_e);
}

}  // namespace
