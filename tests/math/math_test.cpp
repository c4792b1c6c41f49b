// Tests of the small numeric functions: absolute value and sign of numbers
// and nested vectors, the exponential through pow, the checked division.
#include "math/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

using math::IntVector;
using math::OneBased;
using math::Vector;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Absolute, Numbers) {
  const double cases[][2] = {{-1.5, 1.5}, {2.0, 2.0}, {0.0, 0.0}, {-kInf, kInf}, {-1e-310, 1e-310}};
  for (const auto& c : cases) EXPECT_EQ(math::absolute(c[0]), c[1]) << c[0];
  // -0.0 >= 0 holds, so it is returned as it is.
  EXPECT_TRUE(std::signbit(math::absolute(-0.0)));
  EXPECT_TRUE(std::isnan(math::absolute(kNaN)));
}

TEST(Signum, Numbers) {
  struct Case {
    double x;
    int expected;
  };
  const Case cases[] = {{-2.0, -1},
                        {3.0, 1},
                        {0.0, 0},
                        {-0.0, 0},
                        {kInf, 1},
                        {-kInf, -1},
                        {std::numeric_limits<double>::denorm_min(), 1},
                        {kNaN, -1},
                        {-kNaN, -1}};
  for (const Case& c : cases) EXPECT_EQ(math::signum(c.x), c.expected) << c.x;
}

TEST(AbsoluteAndSignum, NestedVectorsKeepTheirShape) {
  const OneBased<Vector> nested{Vector{-1}, Vector{2, -3}, Vector{}};
  EXPECT_EQ(math::absolute(nested), (OneBased<Vector>{Vector{1}, Vector{2, 3}, Vector{}}));
  const auto signs = math::signum(nested);
  static_assert(std::is_same_v<decltype(signs), const OneBased<IntVector>>);
  EXPECT_EQ(signs, (OneBased<IntVector>{IntVector{-1}, IntVector{1, -1}, IntVector{}}));

  EXPECT_EQ(math::signum(Vector{0.0, -0.0, kNaN, 4.0}), (IntVector{0, 0, -1, 1}));

  const OneBased<OneBased<Vector>> deep{OneBased<Vector>{Vector{-0.5, 0.0}}, OneBased<Vector>{}};
  EXPECT_EQ(math::absolute(deep),
            (OneBased<OneBased<Vector>>{OneBased<Vector>{Vector{0.5, 0.0}}, OneBased<Vector>{}}));
  const auto deep_signs = math::signum(deep);
  static_assert(std::is_same_v<decltype(deep_signs), const OneBased<OneBased<IntVector>>>);
  EXPECT_EQ(deep_signs, (OneBased<OneBased<IntVector>>{OneBased<IntVector>{IntVector{-1, 0}},
                                                       OneBased<IntVector>{}}));
}

// math_e is the double nearest e, but pow(math_e, x) rounds differently from
// exp(x): at x = 100 the two differ in the last digits.
TEST(Exponential, IsThePowerFunctionWithBaseMathE) {
  EXPECT_EQ(math::math_e, 2.718281828459045);
  for (const double x : {0.0, 1.0, -1.0, 0.5, 2.302585092994046, 100.0, -700.0, 709.0}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(math::exponential(x), std::pow(math::math_e, x));
  }
  EXPECT_EQ(math::exponential(0.0), 1.0);
  EXPECT_EQ(math::exponential(1.0), math::math_e);
  EXPECT_NE(math::exponential(100.0), std::exp(100.0));
  EXPECT_NEAR(math::exponential(100.0), std::exp(100.0), 1e-13 * std::exp(100.0));
}

TEST(Divide, NonzeroDivisor) {
  EXPECT_EQ(math::divide(1.0, 4.0), 0.25);
  EXPECT_EQ(math::divide(0.0, -3.0), -0.0);
  EXPECT_EQ(math::divide(1.0, 1e-300), 1.0 / 1e-300);  // tiny divisors are used as they are
  EXPECT_EQ(math::divide(1.0, std::numeric_limits<double>::denorm_min()), kInf);
}

TEST(DivideDeathTest, ZeroDivisorEndsTheRun) {
  const double dividends[][2] = {{1.0, 0.0}, {1.0, -0.0}, {0.0, 0.0}, {-kInf, 0.0}};
  for (const auto& d : dividends) {
    SCOPED_TRACE(testing::Message() << d[0] << " / " << d[1]);
    const testing_support::ScopedTempDir dir;
    const testing_support::ConsoleCapture console("");
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] { math::divide(d[0], d[1]); }),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(testing_support::read_file(platform::kErrorFileName), "attempt to divide by 0\n");
  }
}

TEST(OneBasedMatrix, RowsAreContiguousAndOneBased) {
  const math::Matrix m{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m(2, 1), 4.0);
  EXPECT_EQ(m.row(2).data(), m.data() + 3);
  EXPECT_EQ(m.row(2)[0], 4.0);
  EXPECT_EQ(m.row_vector(2), (Vector{4, 5, 6}));
}

TEST(FixedOneBased, StartsAtZeroAndHoldsItsEntriesInPlace) {
  math::FixedOneBased<double, 3> a;
  static_assert(math::FixedOneBased<double, 3>::size() == 3);
  static_assert(sizeof a == 3 * sizeof(double));  // no heap storage
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(a(i), 0.0);
  a(1) = 1.5;
  a(3) = -2.0;
  EXPECT_EQ(&a(3) - &a(1), 2);
  EXPECT_EQ(a(1), 1.5);
  EXPECT_EQ(a(2), 0.0);
  EXPECT_EQ(a(3), -2.0);
}

}  // namespace
