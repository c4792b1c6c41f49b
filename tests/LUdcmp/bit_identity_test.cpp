// The row-oriented LU routines against the element-by-element ones of
// plain_lu.h, bit for bit: dense and sparse random matrices, exact zeros and
// negative zeros (where a skipped term matters), non-finite entries, the
// leading block of a larger matrix, and the decomposition in place.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "LUdcmp/lu.h"
#include "plain_lu.h"
#include "platform/fatal.h"
#include "support/numeric_checks.h"

namespace {

using math::Matrix;
using math::Vector;

using testing_support::expect_same_bits;

struct Kind {
  const char* name;
  double zero_share;  // share of off-diagonal entries that are exactly ±0
  bool non_finite;
};

double entry(std::mt19937& rng, const Kind& kind, bool diagonal) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (!diagonal && u(rng) < kind.zero_share) return u(rng) < 0.5 ? 0.0 : -0.0;
  if (kind.non_finite && u(rng) < 0.01) {
    const double specials[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    return specials[static_cast<int>(u(rng) * 3) % 3];
  }
  const double v = u(rng) * 2.0 - 1.0;
  // A dominant diagonal keeps the pivots away from 0.
  return diagonal ? v + (v < 0 ? -4.0 : 4.0) : v;
}

TEST(LuBitIdentity, RowOrientedFactorsAndSolutionsHaveThePlainBits) {
  const Kind kinds[] = {{"dense", 0.0, false},
                        {"a few zeros", 0.1, false},
                        {"sparse", 0.9, false},
                        {"almost diagonal", 0.99, false},
                        {"sparse with inf and NaN", 0.7, true}};
  const int sizes[] = {1, 2, 3, 5, 8, 17, 40, 64, 113};
  std::mt19937 rng(7);
  for (const Kind& kind : kinds) {
    for (const int n : sizes) {
      const std::string what = std::string(kind.name) + " n=" + std::to_string(n);
      // Stored in a larger matrix: only the leading n × n block counts.
      Matrix a(n + 2, n + 3);
      for (int i = 1; i <= n + 2; ++i) {
        for (int j = 1; j <= n + 3; ++j) a(i, j) = entry(rng, kind, i == j);
      }
      Vector b(n);
      for (int i = 1; i <= n; ++i) b(i) = i % 4 == 0 ? 0.0 : entry(rng, kind, false);
      const Matrix plain = plain_lu::lu_decompose(n, a);
      const Matrix fast = LUdcmp::lu_decompose(n, a);
      expect_same_bits(fast, plain, what + " factors", n);
      expect_same_bits(LUdcmp::lu_solve(n, fast, b), plain_lu::lu_solve(n, plain, b),
                       what + " solution");

      Matrix in_place(n, n);
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) in_place(i, j) = a(i, j);
      }
      LUdcmp::lu_decompose_into(n, in_place, in_place);
      expect_same_bits(in_place, plain, what + " factors in place", n);
      Vector x = b;
      LUdcmp::lu_solve_into(n, in_place, x, x);
      expect_same_bits(x, plain_lu::lu_solve(n, plain, b), what + " solution in place");
      LUdcmp::LuPattern pattern;
      LUdcmp::lu_pattern(n, in_place, pattern);
      Matrix with_pattern;
      LUdcmp::LuPattern made;
      LUdcmp::lu_decompose_into(n, a, with_pattern, made);
      expect_same_bits(with_pattern, plain, what + " factors with their pattern", n);
      EXPECT_EQ(made.lower_cols, pattern.lower_cols) << what;
      EXPECT_EQ(made.lower_start, pattern.lower_start) << what;
      EXPECT_EQ(made.upper_cols, pattern.upper_cols) << what;
      EXPECT_EQ(made.upper_start, pattern.upper_start) << what;
      Vector y;
      LUdcmp::lu_solve_into(n, in_place, pattern, b, y);
      expect_same_bits(y, plain_lu::lu_solve(n, plain, b), what + " solution by pattern");
    }
  }
}

// Shared among threads, the rows below each pivot still receive the plain
// sums' operations in their order: the factors and their pattern have the
// plain and the serial routine's bits for every thread count, at sizes that
// split unevenly.
TEST(LuBitIdentity, ThreadedFactorsHaveThePlainBits) {
  const Kind kinds[] = {
      {"dense", 0.0, false}, {"sparse", 0.9, false}, {"sparse with inf and NaN", 0.7, true}};
  const int sizes[] = {9, 64, 113, 250};
  std::mt19937 rng(11);
  for (const Kind& kind : kinds) {
    for (const int n : sizes) {
      Matrix a(n, n);
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) a(i, j) = entry(rng, kind, i == j);
      }
      const Matrix plain = plain_lu::lu_decompose(n, a);
      LUdcmp::LuPattern expected;
      LUdcmp::lu_pattern(n, plain, expected);
      Matrix serial;
      LUdcmp::LuPattern unused;
      LUdcmp::lu_decompose_into(n, a, serial, unused, 1);
      for (const int threads : {2, 3, 8}) {
        const std::string what = std::string(kind.name) + " n=" + std::to_string(n) + " on " +
                                 std::to_string(threads) + " threads";
        Matrix lu = a;
        LUdcmp::LuPattern pattern;
        LUdcmp::lu_decompose_into(n, lu, lu, pattern, threads);
        expect_same_bits(lu, serial, what + " against the serial routine", n);
        expect_same_bits(lu, plain, what + " against the plain routine", n);
        EXPECT_EQ(pattern.lower_cols, expected.lower_cols) << what;
        EXPECT_EQ(pattern.lower_start, expected.lower_start) << what;
        EXPECT_EQ(pattern.upper_cols, expected.upper_cols) << what;
        EXPECT_EQ(pattern.upper_start, expected.upper_start) << what;
      }
    }
  }
}

// The work measure that decides on threads: terms lu(i, k)·lu(k, j)
// subtracted, per row. Dense 3 × 3: row 2 takes 2 (k = 1: j = 2, 3), row 3
// takes 3 (k = 1: j = 2, 3; k = 2: j = 3); a diagonal matrix takes none.
TEST(LuBitIdentity, WorkPerRowCountsTheTermsOfTheFactors) {
  LUdcmp::LuPattern dense;
  LUdcmp::lu_pattern(3, Matrix{{4, 1, 1}, {1, 4, 1}, {1, 1, 4}}, dense);
  EXPECT_DOUBLE_EQ(LUdcmp::work_per_row(3, dense), 5.0 / 3.0);
  LUdcmp::LuPattern diagonal;
  LUdcmp::lu_pattern(3, Matrix{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}, diagonal);
  EXPECT_EQ(LUdcmp::work_per_row(3, diagonal), 0.0);
  EXPECT_EQ(LUdcmp::work_per_row(4, dense), 0.0);  // another size: no guide
}

// A pivot that turns 0 half-way ends the threaded decomposition with the
// serial one's error, and the threads are free for the next matrix.
TEST(LuBitIdentity, ThreadedZeroPivotFailsLikeTheSerialOne) {
  const int n = 40;
  Matrix a(n, n);
  for (int i = 1; i <= n; ++i) a(i, i) = 2.0;
  // Rows 20 and 21 equal in their first 21 columns: pivot 21 is 0.
  for (int j = 1; j <= 21; ++j) a(20, j) = a(21, j) = 1.0 + j;
  a(21, 22) = 1.0;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Matrix lu;
    LUdcmp::LuPattern pattern;
    try {
      LUdcmp::lu_decompose_into(n, a, lu, pattern, threads);
      ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
      EXPECT_STREQ(e.what(), "attempt to divide by 0");
    }
  }
  a(21, 21) = 23.0;
  Matrix lu;
  LUdcmp::LuPattern pattern;
  LUdcmp::lu_decompose_into(n, a, lu, pattern, 4);
  expect_same_bits(lu, plain_lu::lu_decompose(n, a), "the next matrix", n);
}

// A skipped term is exactly what keeps a negative zero: −0 − (+0·g) would
// also be −0, but −0 − (−0·g) with g > 0 is +0.
TEST(LuBitIdentity, NegativeZerosSurviveAsInThePlainSums) {
  const Matrix a{{2.0, -0.0, 0.0}, {-0.0, 3.0, -0.0}, {1.0, 0.0, -0.0}};
  expect_same_bits(LUdcmp::lu_decompose(2, a), plain_lu::lu_decompose(2, a), "2x2", 2);
  const Matrix b{{2.0, 1.0, -0.0}, {-0.0, 3.0, -0.0}, {0.5, -0.0, 1.0}};
  const Matrix fb = LUdcmp::lu_decompose(3, b);
  expect_same_bits(fb, plain_lu::lu_decompose(3, b), "3x3", 3);
  const Vector rhs{-0.0, 0.0, -0.0};
  expect_same_bits(LUdcmp::lu_solve(3, fb, rhs), plain_lu::lu_solve(3, fb, rhs), "solve");
}

}  // namespace
