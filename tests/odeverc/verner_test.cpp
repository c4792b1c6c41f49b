// The Verner tables against their exact fractions and order conditions, and
// the order of one step against the matrix exponential.
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "odeverc/networks.h"

namespace {

using odeverc_test::network;

__extension__ typedef __int128 Wide;

struct Fraction {
  long long p;
  long long q;
};

// p/q rounded to 16 significant decimal digits (ties to even), as a double.
double decimal16(Fraction f) {
  if (f.p == 0) return 0.0;
  const bool negative = f.p < 0;
  const Wide num = negative ? -static_cast<Wide>(f.p) : static_cast<Wide>(f.p);
  const Wide lower = static_cast<Wide>(1000000000000000LL) * f.q;  // 10^15·q
  int s = 0;
  Wide scaled = num;
  while (scaled < lower) {
    scaled *= 10;
    ++s;
  }
  Wide digits = scaled / f.q;
  const Wide rest = scaled % f.q;
  if (2 * rest > f.q || (2 * rest == f.q && digits % 2 == 1)) ++digits;
  const std::string text =
      std::to_string(static_cast<long long>(digits)) + "e-" + std::to_string(s);
  const double v = std::strtod(text.c_str(), nullptr);
  return negative ? -v : v;
}

const std::vector<Fraction> kNodes = {{0, 1}, {1, 6}, {4, 15}, {2, 3},
                                      {5, 6}, {1, 1}, {1, 15}, {1, 1}};
const std::vector<std::vector<Fraction>> kCoupling = {
    {{0, 1}},
    {{1, 6}},
    {{4, 75}, {16, 75}},
    {{5, 6}, {-8, 3}, {5, 2}},
    {{-165, 64}, {55, 6}, {-425, 64}, {85, 96}},
    {{12, 5}, {-8, 1}, {4015, 612}, {-11, 36}, {88, 255}},
    {{-8263, 15000}, {124, 75}, {-643, 680}, {-81, 250}, {2484, 10625}, {0, 1}},
    {{3501, 1720},
     {-300, 43},
     {297275, 52632},
     {-319, 2322},
     {24068, 84065},
     {0, 1},
     {3850, 26703}}};
const std::vector<Fraction> kSixth = {{3, 40},     {0, 1}, {875, 2244},  {23, 72},
                                      {264, 1955}, {0, 1}, {125, 11592}, {43, 616}};
const std::vector<Fraction> kFifth = {{13, 160}, {0, 1},  {2375, 5984}, {5, 16},
                                      {12, 85},  {3, 44}, {0, 1},       {0, 1}};

class VernerTest : public ::testing::Test {
 protected:
  void SetUp() override { odeverc::verner = odeverc::build_verner(); }
};

TEST_F(VernerTest, EveryCoefficientIsItsFractionTo16Digits) {
  const odeverc::VernerTables& t = odeverc::verner;
  ASSERT_EQ(t.dverk_nodes.size(), 8);
  ASSERT_EQ(t.dverk_matrix.size(), 8);
  for (int s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    const auto i = static_cast<std::size_t>(s - 1);
    EXPECT_EQ(t.dverk_nodes(s), decimal16(kNodes[i]));
    EXPECT_EQ(t.dverk_coef(s), decimal16(kSixth[i]));
    EXPECT_EQ(t.dverk_embcoef(s), decimal16(kFifth[i]));
    ASSERT_EQ(t.dverk_matrix(s).size(), static_cast<int>(kCoupling[i].size()));
    for (int j = 1; j <= t.dverk_matrix(s).size(); ++j) {
      EXPECT_EQ(t.dverk_matrix(s)(j), decimal16(kCoupling[i][static_cast<std::size_t>(j - 1)]))
          << "a(" << s << ", " << j << ")";
    }
  }
  // The 16-digit decimal, not the double nearest to the fraction.
  EXPECT_EQ(t.dverk_nodes(4), 0.6666666666666667);
  EXPECT_NE(t.dverk_nodes(4), 2.0 / 3.0);
}

TEST_F(VernerTest, TableauMeetsRowSumAndQuadratureConditions) {
  const odeverc::VernerTables& t = odeverc::verner;
  constexpr double kRoundoff = 2e-15;  // a few units of the 16th digit
  for (int s = 2; s <= 8; ++s) {
    double sum = 0.0;
    for (int j = 1; j <= s - 1; ++j) sum += t.dverk_matrix(s)(j);
    EXPECT_NEAR(sum, t.dverk_nodes(s), kRoundoff * 10) << "row " << s;
  }
  const auto quadrature = [&](const math::Vector& w, int k) {
    double sum = 0.0;
    for (int i = 1; i <= 8; ++i) sum += w(i) * std::pow(t.dverk_nodes(i), k);
    return sum;
  };
  for (int k = 0; k <= 5; ++k) {
    EXPECT_NEAR(quadrature(t.dverk_coef, k), 1.0 / (k + 1), kRoundoff) << "sixth order, k=" << k;
  }
  for (int k = 0; k <= 4; ++k) {
    EXPECT_NEAR(quadrature(t.dverk_embcoef, k), 1.0 / (k + 1), kRoundoff) << "fifth order, k=" << k;
  }
  // The fifth-order weights do not integrate c^5 exactly: the pair is 5(6).
  EXPECT_GT(std::fabs(quadrature(t.dverk_embcoef, 5) - 1.0 / 6.0), 1e-6);
}

// Local error of one step on y' = A·y against exp(h·A)·y0: order 6 for the
// propagated solution, order 5 for the error estimate, which tracks the true
// error of the fifth-order solution.
TEST_F(VernerTest, StepHasOrderSixAndEstimatesFifthOrderError) {
  network = {3, {1, 2, 3, 1}, {2, 3, 1, 3}};
  const math::Vector k{1.3, 0.7, 0.4, 0.2};
  const math::Vector y0{1.0, 0.5, 0.2};
  const math::Matrix a = odeverc_test::rate_matrix(k);
  const auto errors = [&](double h) {
    const math::Vector r = odeverc::dverk_step(3, 0.0, h, y0, k, {}, &odeverc_test::kNetwork);
    const math::Vector exact = odeverc_test::exponential_solution(a, h, y0);
    double e6 = 0.0, est = 0.0, e5 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      e6 = std::fmax(e6, std::fabs(r(i) - exact(i)));
      est = std::fmax(est, std::fabs(r(3 + i)));
      e5 = std::fmax(e5, std::fabs(r(i) - r(3 + i) - exact(i)));
    }
    return std::vector<double>{e6, est, e5};
  };
  const std::vector<double> big = errors(0.1);
  const std::vector<double> small = errors(0.05);
  EXPECT_NEAR(std::log2(big[0] / small[0]), 7.0, 0.3);
  EXPECT_NEAR(std::log2(big[1] / small[1]), 6.0, 0.2);
  EXPECT_NEAR(small[1] / small[2], 1.0, 0.01);
}

TEST_F(VernerTest, ErrorNormClipsHugeErrorsAndTinySolutions) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    math::Vector ynew;
    math::Vector err;
    double expected;
  };
  // (Se/n)^0.5 / (abs_tol + rel_tol·(Sy/n)^0.5) with abs_tol = 1e-3, rel_tol = 1e-2.
  const Case cases[] = {
      {"plain",
       {3.0, 4.0},
       {3e-3, 4e-3},
       std::sqrt((3e-3 * 3e-3 + 4e-3 * 4e-3) / 2) / (1e-3 + 1e-2 * std::sqrt(12.5))},
      {"huge and nan errors", {1.0, 1.0}, {1e200, kNan}, std::sqrt(1e300) / (1e-3 + 1e-2)},
      {"tiny solution", {1e-200, 0.0}, {0.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(odeverc::dverk_error_norm(2, 1e-3, 1e-2, c.ynew, c.err), c.expected);
  }
  // All-tiny state and zero absolute tolerance: the denominator stays positive.
  const double r = odeverc::dverk_error_norm(2, 0.0, 1e-6, {1e-200, 0.0}, {1e-20, 0.0});
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_EQ(r, std::sqrt(0.5e-40) / (1e-6 * std::sqrt(1e-300)));
}

// The root mean squares are correctly rounded square roots on every build:
// (79² + 29²)/2 = 3541 is a value whose pow(x, 0.5) in the C library is one
// unit in the last place above its square root.
TEST(ErrorNorms, AreCorrectlyRoundedSquareRoots) {
  constexpr double kRoot = 59.506302187247357;  // √3541, correctly rounded
  EXPECT_EQ(odeverc::dverk_error_norm(2, 1.0, 0.0, {1.0, 1.0}, {79.0, 29.0}), kRoot);
  const auto [ne, ny] = odeverc::sgrk23_norms(2, {79.0, 29.0}, {79.0, 29.0});
  EXPECT_EQ(ne, kRoot);
  EXPECT_EQ(ny, kRoot);
}

}  // namespace
