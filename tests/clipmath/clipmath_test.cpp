// Tests of the clipped arithmetic: the documented edge values exactly, and
// products formed through logarithms rather than by multiplication.
#include "clipmath/clipmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/math.h"
#include "support/test_support.h"

namespace {

using clipmath::clip_exp;
using clipmath::clip_mult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();
constexpr double kLargest = std::numeric_limits<double>::max();

TEST(Clipmath, LogOfClipBigIsTheDocumentedValue) {
  EXPECT_EQ(clipmath::clip_log_big, 690.7755278982137);
  EXPECT_EQ(clipmath::clip_log_big, std::log(1e+300));
  EXPECT_EQ(clipmath::clip_big, 1e+300);
  EXPECT_EQ(clipmath::clip_small, 1e-300);
}

TEST(Clipmath, StartUpTestWritesOnlyItsEndLine) {
  const testing_support::ConsoleCapture console;
  clipmath::start_up_test();
  EXPECT_EQ(console.output(), "End test code for clipmath\n");
}

TEST(ClipExp, EdgeValues) {
  const double below_limit = std::nextafter(clipmath::clip_log_big, 0.0);
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {0.0, 1.0},
      {-0.0, 1.0},
      {1.0, math::math_e},  // pow(b, 1) is b exactly
      {1000.0, 1e+300},
      {-1000.0, 1e-300},
      {clipmath::clip_log_big, 1e+300},
      {-clipmath::clip_log_big, 1e-300},
      {kInf, 1e+300},
      {-kInf, 1e-300},
      {below_limit, std::pow(math::math_e, below_limit)},
      {-below_limit, std::pow(math::math_e, -below_limit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x = " << std::hexfloat << c.x);
    EXPECT_EQ(clip_exp(c.x), c.expected);
  }
  // Just inside the limits the value is unclipped and still within them.
  EXPECT_LE(clip_exp(below_limit), 1e+300);
  EXPECT_GE(clip_exp(-below_limit), 1e-300);
}

TEST(ClipMult, EdgeValues) {
  struct Case {
    const char* name;
    double x, y, expected;
  };
  const Case cases[] = {
      {"zero first", 0.0, 5.0, 0.0},
      {"zero second", 5.0, 0.0, 0.0},
      {"both zero", 0.0, 0.0, 0.0},
      {"negative zero first", -0.0, 5.0, 0.0},
      {"negative zero second", -5.0, -0.0, 0.0},
      {"zero against infinity", 0.0, kInf, 0.0},
      {"zero against NaN", kNaN, 0.0, 0.0},
      {"overflow clipped", 1e200, 1e200, 1e+300},
      {"overflow clipped, negative", -1e200, 1e200, -1e+300},
      {"overflow clipped, both negative", -1e200, -1e200, 1e+300},
      {"largest doubles", kLargest, -kLargest, -1e+300},
      {"infinite factor", kInf, 2.0, 1e+300},
      {"underflow clipped", 1e-200, 1e-200, 1e-300},
      {"underflow clipped, negative", -1e-200, 1e-200, -1e-300},
      {"subnormal factors", kTiniest, -kTiniest, -1e-300},
      {"large times small", 1e200, 1e-200,
       std::pow(math::math_e, std::log(1e200) + std::log(1e-200))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double product = clip_mult(c.x, c.y);
    EXPECT_EQ(product, c.expected);
    if (c.expected == 0.0) {
      EXPECT_FALSE(std::signbit(product));
    }
  }
}

// Nonzero products are math_e^(ln|x| + ln|y|) with the sign of x·y: close to
// x·y, but with the rounding of that route, bit for bit.
TEST(ClipMult, ProductIsFormedThroughLogarithms) {
  constexpr double kRelativeTolerance = 1e-13;  // rounding of ln, sum and pow
  const double pairs[][2] = {{2, 3},
                             {-2, -3},
                             {-2, 3},
                             {0.1, 0.7},
                             {123.456, -7e-5},
                             {1e-150, 3e-100},
                             {6.02214076e23, 1.380649e-23}};
  for (const auto& p : pairs) {
    const double x = p[0];
    const double y = p[1];
    SCOPED_TRACE(testing::Message() << x << " * " << y);
    const double sign = (x < 0) != (y < 0) ? -1.0 : 1.0;
    const double via_logs =
        sign * std::pow(math::math_e, std::log(std::fabs(x)) + std::log(std::fabs(y)));
    EXPECT_EQ(clip_mult(x, y), via_logs);
    EXPECT_NEAR(clip_mult(x, y), x * y, kRelativeTolerance * std::fabs(x * y));
  }
  EXPECT_EQ(clip_mult(-2, -3), clip_mult(2, 3));
  EXPECT_EQ(clip_mult(-2, 3), -clip_mult(2, 3));
}

// clip_mult_each against clip_mult, bit for bit (NaN as NaN), on every path
// this build and processor have, with the factors split as the normal
// equations split them.
void expect_each_matches(const std::vector<double>& xs, const std::vector<double>& ys) {
  ASSERT_EQ(xs.size(), ys.size());
  const std::size_t n = xs.size();
  std::vector<double> x_sign(n), x_log(n), y_sign(n), y_log(n), out(n);
  for (std::size_t i = 0; i < n; ++i) {
    clipmath::split_factor(xs[i], x_sign[i], x_log[i]);
    clipmath::split_factor(ys[i], y_sign[i], y_log[i]);
  }
  using clipmath::RowPath;
  for (const RowPath path :
       {RowPath::kWidest, RowPath::kFourLanes, RowPath::kTwoLanes, RowPath::kScalar}) {
    if (!clipmath::row_path_available(path)) continue;
    std::fill(out.begin(), out.end(), -7.0);
    clipmath::clip_mult_each({x_sign.data(), x_log.data()}, {y_sign.data(), y_log.data()},
                             static_cast<int>(n), out.data(), path);
    int mismatches = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double expected = clip_mult(xs[i], ys[i]);
      const bool same = std::isnan(expected) ? std::isnan(out[i])
                                             : std::bit_cast<std::uint64_t>(out[i]) ==
                                                   std::bit_cast<std::uint64_t>(expected);
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "path " << static_cast<int>(path) << std::hexfloat << ": " << xs[i]
                      << " * " << ys[i] << " gave " << out[i] << ", clip_mult " << expected;
      }
    }
  }
}

TEST(ClipMultEach, SameBitsAsClipMultOnEveryCase) {
  // Zeros of both signs, NaN, infinities, products clipped above and below
  // and exactly at the limit, against every one of the same values, with
  // counts that leave one, two and three products past the last group of
  // four.
  const std::vector<double> special = {0.0,      -0.0,    kNaN,  kInf,   -kInf, 1e200,   -1e200,
                                       1e-200,   -1e-200, 1e150, 1e-150, 2.0,   -3.0,    kTiniest,
                                       kLargest, 0.5,     1.0,   -1.0,   1e300, 7.25e-3, 3.0e-5};
  std::vector<double> xs;
  std::vector<double> ys;
  for (const double x : special) {
    for (const double y : special) {
      xs.push_back(x);
      ys.push_back(y);
    }
  }
  for (const std::size_t drop : {0, 1, 2, 3}) {
    expect_each_matches(std::vector<double>(xs.begin(), xs.end() - static_cast<long>(drop)),
                        std::vector<double>(ys.begin(), ys.end() - static_cast<long>(drop)));
  }
}

TEST(ClipMultEach, SameBitsAsClipMultOnSensitivityLikeValues) {
  // Magnitudes over 20 decades with both signs, as sensitivities have, and
  // a few exact zeros.
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> exponent(-15.0, 5.0);
  std::bernoulli_distribution negative(0.3);
  std::bernoulli_distribution zero(0.01);
  auto draw = [&] {
    if (zero(generator)) return 0.0;
    return (negative(generator) ? -1.0 : 1.0) * std::pow(10.0, exponent(generator));
  };
  std::vector<double> xs(60001);
  std::vector<double> ys(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = draw();
    ys[i] = draw();
  }
  expect_each_matches(xs, ys);
}

TEST(ClipSquare, SameBitsAsClipMultOfEqualFactors) {
  std::vector<double> xs = {0.0,    -0.0, kNaN, kInf,     -kInf,    1e151,   1e150, 1e-150,
                            1e-151, -2.0, 0.5,  kTiniest, kLargest, -1e-300, 1.0,   -1.0};
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> exponent(-160.0, 160.0);
  for (int i = 0; i < 20000; ++i)
    xs.push_back((i % 2 ? -1.0 : 1.0) * std::pow(10.0, exponent(generator)));
  for (const double x : xs) {
    const double expected = clip_mult(x, x);
    const double square = clipmath::clip_square(x);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(square)) << x;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(square), std::bit_cast<std::uint64_t>(expected))
          << std::hexfloat << x;
    }
  }
}

}  // namespace
