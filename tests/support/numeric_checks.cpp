// Numeric checks shared by the test executables.
#include "support/numeric_checks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cassert>
#include <cmath>

namespace testing_support {

// Gives tests three kinds of numeric check: closeness within a scaled tolerance, equality of bit
// patterns for vectors and matrices, and the slope of a log-log fit of errors against step sizes.
// The vector and matrix checks use 1-based indices and share one scalar test. A failed closeness
// check lets the calling function go on, while the bitwise checks return at the first mismatch. A
// closeness check with expected 0 and no scale has tolerance 0.
void expect_close(double expected, double actual, double rel_tol, double scale) {
  const double size = scale > 0.0 ? scale : std::fabs(expected);
  EXPECT_NEAR(expected, actual, rel_tol * size) << "expected " << expected;
}

bool same_bits(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  // Comparing the bits tells 0.0 from -0.0, which == would treat as equal.
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

void expect_same_bits(const math::Vector& actual,
                      const math::Vector& expected,
                      const std::string& what) {
  // ASSERT_EQ returns from this function on a mismatch, so the loop does not index past the
  // shorter vector; the caller still carries on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (int i = 1; i <= actual.size(); ++i) {
    ASSERT_TRUE(same_bits(actual(i), expected(i)))
        << what << " entry " << i << ": " << actual(i) << " vs " << expected(i);
  }
}

void expect_same_bits(const math::Matrix& actual,
                      const math::Matrix& expected,
                      const std::string& what,
                      int block) {
  // With a block given the sizes may differ, but both matrices must hold at least that many rows
  // and columns.
  if (block == 0) {
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
  }
  const int rows = block > 0 ? block : actual.rows();
  const int cols = block > 0 ? block : actual.cols();
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      ASSERT_TRUE(same_bits(actual(i, j), expected(i, j)))
          << what << " entry (" << i << ", " << j << "): " << actual(i, j) << " vs "
          << expected(i, j);
    }
  }
}

math::Matrix transpose(const math::Matrix& a) {
  math::Matrix t(a.cols(), a.rows());
  for (int i = 1; i <= a.rows(); ++i) {
    for (int j = 1; j <= a.cols(); ++j) t(j, i) = a(i, j);
  }
  return t;
}

double fitted_order(const std::vector<double>& steps, const std::vector<double>& errors) {
  assert(steps.size() == errors.size() && steps.size() >= 2);
  const double n = static_cast<double>(steps.size());
  double sx = 0.0, sy = 0.0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    sx += std::log(steps[i]);
    sy += std::log(errors[i]);
  }
  const double mx = sx / n;
  const double my = sy / n;
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double dx = std::log(steps[i]) - mx;
    sxy += dx * (std::log(errors[i]) - my);
    sxx += dx * dx;
  }
  // Steps must be positive and not all equal, or sxx is 0. Steps 0.1 and 0.05 with errors 0.01 and
  // 0.0025 give slope 2.
  return sxy / sxx;
}

}  // namespace testing_support
