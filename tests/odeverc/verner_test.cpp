// The Verner tables against their exact fractions and order conditions, and
// the observed orders of the pair against a closed-form solution.
#include "odeverc/verner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "odeverc/networks.h"
#include "odeverc/sgrk23.h"
#include "support/numeric_checks.h"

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

// Consecutive reactions 1 → 2 → 3 from (1, 0, 0), against their closed form.
constexpr double kK1 = 1.0;
constexpr double kK2 = 0.5;
constexpr double kEnd = 4.0;

struct FixedStepErrors {
  double sixth;  // global error at kEnd of the propagated (sixth-order) solution
  double fifth;  // the same for the embedded solution (solution minus error vector)
};

// Propagates both solutions of the pair, each on its own, with `steps` fixed steps.
FixedStepErrors fixed_step_errors(int steps) {
  network = {3, {1, 2}, {2, 3}};
  const math::Vector k{kK1, kK2};
  const double h = kEnd / steps;
  math::Vector sixth{1.0, 0.0, 0.0};
  math::Vector fifth = sixth;
  for (int s = 0; s < steps; ++s) {
    const double x = s * h;
    const math::Vector r6 = odeverc::dverk_step(odeverc_test::kUnusedNetwork, 3, x, h, sixth, k, {},
                                                &odeverc_test::kNetwork);
    const math::Vector r5 = odeverc::dverk_step(odeverc_test::kUnusedNetwork, 3, x, h, fifth, k, {},
                                                &odeverc_test::kNetwork);
    for (int i = 1; i <= 3; ++i) {
      sixth(i) = r6(i);
      fifth(i) = r5(i) - r5(3 + i);
    }
  }
  const math::Vector exact = odeverc_test::consecutive_solution(kK1, kK2, 1.0, kEnd);
  return {odeverc_test::max_difference(sixth, exact, 3),
          odeverc_test::max_difference(fifth, exact, 3)};
}

// The observed orders, fitted over step sizes whose errors stay above 5e-14,
// fifty times the round-off of these runs (about 1e-15): 6 for the
// propagated solution and 5 for the embedded one. The sixth-order error has
// an h^7 term of the opposite sign, so its order approaches 6 from below
// (5.7 and 5.9 from the two halvings used).
TEST_F(VernerTest, FixedStepsConvergeWithOrdersSixAndFive) {
  const auto order = [](const std::vector<int>& step_counts, double FixedStepErrors::*which) {
    std::vector<double> steps, errors;
    for (const int n : step_counts) {
      steps.push_back(kEnd / n);
      errors.push_back(fixed_step_errors(n).*which);
      EXPECT_GT(errors.back(), 5e-14) << "h = " << steps.back();
    }
    return testing_support::fitted_order(steps, errors);
  };
  EXPECT_NEAR(order({16, 32, 64}, &FixedStepErrors::sixth), 6.0, 0.3);
  EXPECT_NEAR(order({16, 32, 64, 128}, &FixedStepErrors::fifth), 5.0, 0.25);
}

// One step from the initial state: the error vector shrinks like h^6 (the
// local error of the fifth-order solution) and matches the true local error
// of that solution to 1 % (0.3 % measured).
TEST_F(VernerTest, ErrorVectorTracksTheLocalErrorOfTheFifthOrderSolution) {
  network = {3, {1, 2}, {2, 3}};
  const math::Vector k{kK1, kK2};
  const math::Vector y0{1.0, 0.0, 0.0};
  std::vector<double> steps, estimates;
  for (const double h : {0.4, 0.2, 0.1, 0.05}) {
    const math::Vector r = odeverc::dverk_step(odeverc_test::kUnusedNetwork, 3, 0.0, h, y0, k, {},
                                               &odeverc_test::kNetwork);
    const math::Vector exact = odeverc_test::consecutive_solution(kK1, kK2, 1.0, h);
    double estimate = 0.0, fifth = 0.0;
    for (int i = 1; i <= 3; ++i) {
      estimate = std::fmax(estimate, std::fabs(r(3 + i)));
      fifth = std::fmax(fifth, std::fabs(r(i) - r(3 + i) - exact(i)));
    }
    steps.push_back(h);
    estimates.push_back(estimate);
    EXPECT_NEAR(estimate / fifth, 1.0, 0.01) << "h = " << h;
  }
  EXPECT_NEAR(testing_support::fitted_order(steps, estimates), 6.0, 0.2);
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
