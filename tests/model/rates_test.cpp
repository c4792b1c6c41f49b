// Rate equations and their analytic partial derivatives on small networks,
// against matrices worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "model_fixture.h"
#include "problem/problem.h"

namespace {

using model_testing::expect_matrix_eq;
using model_testing::expect_vector_eq;
using RatesTest = model_testing::ModelTest;

// Rounding of sums of a few products of order 10.
constexpr double kRoundingTol = 1e-13;

struct RatesCase {
  const char* name;
  int num_eqns;
  math::IntVector reactant;
  math::IntVector product;
  math::Vector k;
  math::Vector y;
  int n;
  math::Vector rates;  // sys_dervs_calc(n, ...)
  math::Matrix dfdy;   // pdYdtpY_statements: row = equation
  math::Matrix dfdk;   // pdYdtpk_statements: row = equation
};

const RatesCase kRatesCases[] = {
    {"chain A->B->C",
     3,
     {1, 2},
     {2, 3},
     {2.0, 3.0},
     {1.0, 2.0, 4.0},
     3,
     {-2.0, -4.0, 6.0},
     {{-2.0, 0.0, 0.0}, {2.0, -3.0, 0.0}, {0.0, 3.0, 0.0}},
     {{-1.0, 0.0}, {1.0, -2.0}, {0.0, 2.0}}},
    {"more equations than components",
     3,
     {1, 2},
     {2, 3},
     {2.0, 3.0},
     {1.0, 2.0, 4.0},
     5,
     {-2.0, -4.0, 6.0, 0.0, 0.0},
     {{-2.0, 0.0, 0.0}, {2.0, -3.0, 0.0}, {0.0, 3.0, 0.0}},
     {{-1.0, 0.0}, {1.0, -2.0}, {0.0, 2.0}}},
    {"extended state reads only the concentrations",
     3,
     {1, 2},
     {2, 3},
     {2.0, 3.0},
     {1.0, 2.0, 4.0, 100.0, -7.0, 0.5},
     3,
     {-2.0, -4.0, 6.0},
     {{-2.0, 0.0, 0.0}, {2.0, -3.0, 0.0}, {0.0, 3.0, 0.0}},
     {{-1.0, 0.0}, {1.0, -2.0}, {0.0, 2.0}}},
    {"reactant equal to product cancels",
     2,
     {1, 1},
     {2, 1},
     {2.0, 5.0},
     {3.0, 1.0},
     2,
     {-6.0, 6.0},
     {{-2.0, 0.0}, {2.0, 0.0}},
     {{-3.0, 0.0}, {3.0, 0.0}}},
    {"zero rate constant keeps its dfdk column",
     2,
     {1, 2},
     {2, 1},
     {0.0, 4.0},
     {3.0, 5.0},
     2,
     {20.0, -20.0},
     {{0.0, 4.0}, {0.0, -4.0}},
     {{-3.0, 5.0}, {3.0, -5.0}}},
    {"two reactions between the same pair add up",
     2,
     {1, 1},
     {2, 2},
     {2.0, 3.0},
     {4.0, 1.0},
     2,
     {-20.0, 20.0},
     {{-5.0, 0.0}, {5.0, 0.0}},
     {{-4.0, -4.0}, {4.0, 4.0}}},
    {"reversible pair and a negative concentration",
     2,
     {1, 2},
     {2, 1},
     {0.5, 0.25},
     {-2.0, 8.0},
     2,
     {3.0, -3.0},
     {{-0.5, 0.25}, {0.5, -0.25}},
     {{2.0, 8.0}, {-2.0, -8.0}}},
    {"no reactions",
     3,
     {},
     {},
     {},
     {1.0, 2.0, 3.0},
     3,
     {0.0, 0.0, 0.0},
     math::Matrix(3, 3),
     math::Matrix(3, 0)},
};

TEST_F(RatesTest, RatesAndPartialsOfSmallNetworks) {
  for (const RatesCase& c : kRatesCases) {
    SCOPED_TRACE(c.name);
    use_network(c.num_eqns, c.reactant, c.product);
    const math::Vector none;
    const double t = 1.5;
    expect_vector_eq(model::sys_dervs_calc(model_testing::network(), c.n, t, c.y, c.k, none),
                     c.rates);
    expect_matrix_eq(model::pdYdtpY_statements(model_testing::network(), t, c.y, c.k,
                                               model::handles.sys_dervs_calc),
                     c.dfdy);
    expect_matrix_eq(model::pdYdtpk_statements(model_testing::network(), t, c.y, c.k,
                                               model::handles.sys_dervs_calc),
                     c.dfdk);
  }
}

TEST_F(RatesTest, RatesAreTheAnalyticMatricesTimesTheirVariables) {
  // A first-order network is linear in y and in k: F = dfdy·y = dfdk·k.
  use_network(4, {1, 2, 3, 1, 4, 2}, {2, 3, 1, 4, 2, 2});
  const math::Vector k{0.7, 1.3, 0.4, 2.1, 0.05, 9.0};
  const math::Vector y{1.5, 0.8, 0.3, 2.2};
  const math::Vector f = model::sys_dervs_calc(model_testing::network(), 4, 0.0, y, k, {});
  const math::Matrix a =
      model::pdYdtpY_statements(model_testing::network(), 0.0, y, k, model::handles.sys_dervs_calc);
  const math::Matrix b =
      model::pdYdtpk_statements(model_testing::network(), 0.0, y, k, model::handles.sys_dervs_calc);
  for (int i = 1; i <= 4; ++i) {
    double ay = 0.0;
    for (int l = 1; l <= 4; ++l) ay += a(i, l) * y(l);
    double bk = 0.0;
    for (int j = 1; j <= 6; ++j) bk += b(i, j) * k(j);
    EXPECT_NEAR(f(i), ay, kRoundingTol) << "row " << i;
    EXPECT_NEAR(f(i), bk, kRoundingTol) << "row " << i;
  }
}

}  // namespace

namespace {

// The caller guarantees a state of the system's full length and reactions
// within 1 .. N; a debug build stops on a breach instead of reading past it.
TEST_F(RatesTest, ShortStatesAreCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the guards are assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  use_network(2, {1, 2}, {2, 1});
  const math::Vector k{1.0, 2.0};
  const math::Vector none;
  struct Case {
    const char* name;
    void (*call)(const math::Vector& k);
  };
  const Case cases[] = {
      {"rates of one concentration",
       [](const math::Vector& kk) {
         (void)model::sys_dervs_calc(model_testing::network(), 2, 0.0, {1.0}, kk, {});
       }},
      {"dfdk of one concentration",
       [](const math::Vector& kk) {
         (void)model::pdYdtpk_statements(model_testing::network(), 0.0, {1.0}, kk,
                                         model::handles.sys_dervs_calc);
       }},
      {"variational state without sensitivities",
       [](const math::Vector& kk) {
         (void)model::variational_derivatives(model_testing::network(), 6, 0.0, {1.0, 1.0}, kk, {});
       }},
      {"quasilinearization state without homogeneous solutions",
       [](const math::Vector& kk) {
         (void)model::quasilinearization_derivatives(model_testing::network(), 8, 0.0,
                                                     math::Vector(4), kk, {});
       }},
      {"quasilinearization n below the state length",
       [](const math::Vector& kk) {
         (void)model::quasilinearization_derivatives(model_testing::network(), 7, 0.0,
                                                     math::Vector(8), kk, {});
       }},
      {"system Jacobian smaller than the network",
       [](const math::Vector& kk) {
         (void)model::jacobian_systemeqns(model_testing::network(), 1, 0.0, {1.0, 1.0}, kk, {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(k), "Assertion");
  }
  model_testing::network().product(2) = 3;  // names a component the network does not have
  EXPECT_DEATH((void)model::sys_dervs_calc(model_testing::network(), 2, 0.0, {1.0, 1.0}, k, none),
               "Assertion");
#endif
}

}  // namespace
