// Tests of the LU decomposition and the solves: exact factors of small
// integer matrices, random diagonally dominant systems against a known
// solution, zero skipping, and the zero-pivot fatal path.
#include "LUdcmp/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/one_based.h"
#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

using math::Matrix;
using math::Vector;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

Matrix identity(int n) {
  Matrix m(n, n);
  for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
  return m;
}

// L·U from the packed factors, in long double so the product adds almost
// no rounding of its own.
Matrix multiply_factors(int n, const Matrix& lu) {
  Matrix a(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      long double sum = 0.0L;
      for (int k = 1; k <= std::min(i, j); ++k) {
        const long double l = k == i ? 1.0L : static_cast<long double>(lu(i, k));
        sum += l * static_cast<long double>(lu(k, j));
      }
      a(i, j) = static_cast<double>(sum);
    }
  }
  return a;
}

double max_abs_difference(int n, const Matrix& a, const Matrix& b) {
  double d = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) d = std::max(d, std::fabs(a(i, j) - b(i, j)));
  return d;
}

double max_abs(const Vector& v) {
  double m = 0.0;
  for (const double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// A random matrix whose diagonal outweighs the rest of its row (condition
// number of a few units), and a random exact solution.
struct RandomSystem {
  Matrix a;
  Vector x_true;
  Vector b;  // a·x_true, rounded once from long double
};

RandomSystem make_dominant_system(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  RandomSystem s{Matrix(n, n), Vector(n), Vector(n)};
  for (int i = 1; i <= n; ++i) {
    double off = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (i == j) continue;
      s.a(i, j) = entry(gen);
      off += std::fabs(s.a(i, j));
    }
    s.a(i, i) = (entry(gen) < 0 ? -1.0 : 1.0) * (off + 1.0);
  }
  for (int i = 1; i <= n; ++i) s.x_true(i) = entry(gen);
  for (int i = 1; i <= n; ++i) {
    long double sum = 0.0L;
    for (int j = 1; j <= n; ++j)
      sum += static_cast<long double>(s.a(i, j)) * static_cast<long double>(s.x_true(j));
    s.b(i) = static_cast<double>(sum);
  }
  return s;
}

TEST(LuDecompose, IdentityIsItsOwnDecompositionSolveAndInverse) {
  for (const int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    const Matrix a = identity(n);
    Vector b(n);
    for (int i = 1; i <= n; ++i) b(i) = 0.5 * i - 1.0;
    EXPECT_EQ(LUdcmp::lu_decompose(n, a), a);
    EXPECT_EQ(LUdcmp::solve_linear(n, a, b), b);
    EXPECT_EQ(LUdcmp::invert_matrix(n, a), a);
  }
}

// Doolittle factors of small integer matrices, worked by hand: every
// intermediate value is an exact binary number, so the factors are exact.
// The third case would have its rows swapped by any pivoting scheme.
TEST(LuDecompose, ExactFactorsWithoutPivoting) {
  struct Case {
    const char* name;
    int n;
    Matrix a;
    Matrix lu;
  };
  const Case cases[] = {
      {"n = 1 keeps the matrix", 1, Matrix{{-4}}, Matrix{{-4}}},
      {"2x2", 2, Matrix{{2, 1}, {1, 1}}, Matrix{{2, 1}, {0.5, 0.5}}},
      {"3x3, largest entry in the last row", 3, Matrix{{2, 1, 1}, {4, 3, 3}, {8, 7, 9}},
       Matrix{{2, 1, 1}, {2, 1, 1}, {4, 3, 2}}},
      {"upper triangular: L is the identity, lower part zero", 3,
       Matrix{{3, -1, 2}, {0, 0.5, 7}, {0, 0, -2}}, Matrix{{3, -1, 2}, {0, 0.5, 7}, {0, 0, -2}}},
      {"only the leading n x n block is used", 2, Matrix{{2, 1, 9}, {1, 1, 9}, {9, 9, 9}},
       Matrix{{2, 1}, {0.5, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LUdcmp::lu_decompose(c.n, c.a), c.lu);
  }
}

// With t = 2^53, (1 - t) + t is exactly 1 while (1 + t) - t rounds to 0, so
// these cases tell the ascending order of every sum from any other order.
TEST(LuDecompose, SumsSubtractTheirTermsInAscendingOrder) {
  constexpr double t = 9007199254740992.0;  // 2^53
  const Matrix a{{1, 0, t}, {0, 1, -t}, {1, 1, 1}};
  ASSERT_EQ(LUdcmp::lu_decompose(3, a), a);  // lu(3,3) = (1 − 1·t) − 1·(−t)
  // forward substitution: x(3) = (1 − 1·t) − 1·(−t); then back substitution
  EXPECT_EQ(LUdcmp::solve_linear(3, a, Vector{t, -t, 1}), (Vector{0, 0, 1}));
  // back substitution alone: x(1) = (1 − 1·t) − 1·(−t)
  const Matrix upper{{1, 1, 1}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(LUdcmp::lu_solve(3, upper, Vector{1, t, -t}), (Vector{1, t, -t}));
}

// A network without reactions has 0 x 0 normal and iteration matrices: every
// entry point takes them (the sanitizer build used to stop at a pointer
// offset from the empty storage) and gives empty results.
TEST(LuDecompose, EmptyMatricesGiveEmptyResults) {
  const Matrix empty;
  Matrix lu;
  LUdcmp::LuPattern pattern;
  LUdcmp::lu_decompose_into(0, empty, lu, pattern, 1);
  EXPECT_EQ(lu.rows(), 0);
  EXPECT_EQ(pattern.lower_start, std::vector<int>{0});
  EXPECT_EQ(pattern.upper_start, std::vector<int>{0});
  EXPECT_EQ(LUdcmp::work_per_row(0, pattern), 0.0);
  EXPECT_EQ(LUdcmp::lu_decompose(0, empty).rows(), 0);
  Vector x{7};
  LUdcmp::lu_solve_into(0, lu, pattern, Vector{}, x);
  EXPECT_EQ(x.size(), 0);
  EXPECT_EQ(LUdcmp::lu_solve(0, lu, Vector{}).size(), 0);
  EXPECT_EQ(LUdcmp::solve_linear(0, empty, Vector{}).size(), 0);
  EXPECT_EQ(LUdcmp::invert_matrix(0, empty).rows(), 0);
  Matrix in_place;
  LUdcmp::lu_decompose_into(0, in_place, in_place);
  EXPECT_EQ(in_place.rows(), 0);
}

TEST(LuSolve, OneByOneDividesByTheEntry) {
  EXPECT_EQ(LUdcmp::solve_linear(1, Matrix{{-4}}, Vector{3}), Vector{-0.75});
  EXPECT_EQ(LUdcmp::solve_linear(1, Matrix{{3}}, Vector{1}), Vector{1.0 / 3.0});
}

TEST(InvertMatrix, ExactInverseOfAnIntegerMatrix) {
  EXPECT_EQ(LUdcmp::invert_matrix(2, Matrix{{2, 1}, {1, 1}}), (Matrix{{1, -1}, {-1, 2}}));
}

// Backward-stable elimination on matrices with condition number below about
// 3: the forward error stays within a small multiple of n·ε.
TEST(LuSolve, RandomDiagonallyDominantSystems) {
  constexpr double kForwardErrorFactor = 10.0;  // 10·ε·n, room for κ ≈ 3
  constexpr double kFactorErrorFactor = 4.0;    // ‖L·U − A‖ ≤ 4·ε·n·max|A|
  for (const int n : {2, 3, 5, 8, 13, 21, 40}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", seed = " << seed);
      const RandomSystem s = make_dominant_system(n, seed * 7919u + static_cast<unsigned>(n));

      const Matrix lu = LUdcmp::lu_decompose(n, s.a);
      EXPECT_LE(max_abs_difference(n, multiply_factors(n, lu), s.a),
                kFactorErrorFactor * kEpsilon * n * (n + 1.0));

      const Vector x = LUdcmp::solve_linear(n, s.a, s.b);
      Vector error(n);
      for (int i = 1; i <= n; ++i) error(i) = x(i) - s.x_true(i);
      EXPECT_LE(max_abs(error) / max_abs(s.x_true), kForwardErrorFactor * kEpsilon * n);
      EXPECT_EQ(LUdcmp::lu_solve(n, lu, s.b), x);

      const Matrix inverse = LUdcmp::invert_matrix(n, s.a);
      Matrix product(n, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          long double sum = 0.0L;
          for (int k = 1; k <= n; ++k)
            sum += static_cast<long double>(inverse(i, k)) * static_cast<long double>(s.a(k, j));
          product(i, j) = static_cast<double>(sum);
        }
      EXPECT_LE(max_abs_difference(n, product, identity(n)), kForwardErrorFactor * kEpsilon * n);
    }
  }
}

// A term with a zero factor is never formed, so 0·inf does not turn the sum
// into NaN: in the decomposition (lu(2,1) = 0 against lu(1,2) = inf) and in
// the back substitution (lu(1,2) = inf against x(2) = 0).
TEST(LuDecompose, ZeroFactorAgainstInfiniteFactorIsSkipped) {
  const Matrix a{{1, kInf}, {0, 1}};
  const Matrix lu = LUdcmp::lu_decompose(2, a);
  EXPECT_EQ(lu, (Matrix{{1, kInf}, {0, 1}}));
  EXPECT_EQ(LUdcmp::solve_linear(2, a, Vector{5, 0}), (Vector{5, 0}));

  // In the rows below: lu(2,1) = lu(3,1) = 0 against lu(1,3) = inf, and in
  // the forward substitution lu(2,1) = lu(3,1) = 0 against x(1) = inf.
  const Matrix b{{2, 0, kInf}, {0, 1, 0}, {0, 3, 1}};
  EXPECT_EQ(LUdcmp::lu_decompose(3, b), b);
  EXPECT_EQ(LUdcmp::solve_linear(3, b, Vector{kInf, 1, 2}), (Vector{kInf, 1, -1}));
}

// The fatal path runs in a child process, in a scratch directory with an
// empty console input (the pause for Enter sees the end of the input).
void expect_divide_by_zero(const std::function<void()>& statement) {
  const testing_support::ScopedTempDir dir;
  const testing_support::ConsoleCapture console("");
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { statement(); }),
              testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::read_file(platform::kErrorFileName), "attempt to divide by 0\n");
}

TEST(LuDeathTest, ZeroFirstPivotEndsTheRun) {
  const Matrix swap{{0, 1}, {1, 0}};
  {
    SCOPED_TRACE("lu_decompose divides by the first pivot");
    expect_divide_by_zero([&] { LUdcmp::lu_decompose(2, swap); });
  }
  {
    SCOPED_TRACE("solve_linear");
    expect_divide_by_zero([&] { LUdcmp::solve_linear(2, swap, Vector{1, 2}); });
  }
  {
    SCOPED_TRACE("invert_matrix");
    expect_divide_by_zero([&] { LUdcmp::invert_matrix(2, swap); });
  }
}

TEST(LuDeathTest, SingularMatrixDecomposesAndDiesInTheSolve) {
  const Matrix singular{{1, 2}, {2, 4}};
  const Matrix lu = LUdcmp::lu_decompose(2, singular);
  EXPECT_EQ(lu, (Matrix{{1, 2}, {2, 0}}));
  expect_divide_by_zero([&] { LUdcmp::lu_solve(2, lu, Vector{1, 2}); });
  expect_divide_by_zero([&] { LUdcmp::solve_linear(2, singular, Vector{1, 2}); });
  expect_divide_by_zero([&] { LUdcmp::invert_matrix(2, singular); });
}

}  // namespace
