// The SGRK23 coefficient set and file text, and the observed orders of the
// method and of its error estimate against a closed-form solution.
#include "odeverc/sgrk23.h"

#include <gtest/gtest.h>

#include <vector>

#include "odeverc/networks.h"
#include "support/numeric_checks.h"

namespace {

using odeverc_test::network;

TEST(Sgrk23Coefficients, BuiltBitForBitAsDocumented) {
  const odeverc::Sgrk23Coefficients c = odeverc::build_sgrk23();
  EXPECT_EQ(c.gamma, 0.2928932188134524);
  EXPECT_EQ(c.c3, 0.5);
  EXPECT_EQ(c.contractivity, 1.6094757082487292);
  const odeverc::Triangle alpha{{0}, {1, 0}, {0.25, 0.25, 0}};
  const odeverc::Triangle beta{{0.2928932188134524},
                               {0.7071067811865476, 0.2928932188134524},
                               {-0.7928932188134515, 1.4999999999999991, 0.2928932188134524}};
  const odeverc::Triangle gamma{{0.2928932188134524},
                                {-0.2928932188134524, 0.2928932188134524},
                                {-1.0428932188134517, 1.2499999999999991, 0.2928932188134524}};
  EXPECT_EQ(c.alphamat, alpha);
  EXPECT_EQ(c.betamat, beta);
  EXPECT_EQ(c.gammamat, gamma);
  EXPECT_EQ(c.coef, (math::Vector{0.7071067811865476, 0.2928932188134524, 0}));
  EXPECT_EQ(c.embcoef,
            (math::Vector{0.695262145875635, 0.34286515973632276, -0.038127305611957714}));
}

TEST(Sgrk23Coefficients, FileTextHasItsTwentyFourLines) {
  EXPECT_EQ(odeverc::sgrk23_coefficient_text(odeverc::build_sgrk23()),
            "GRK coefficients in unit SGRK23\n"
            "stability parameter, gamma=0.292893\n"
            "alphamat[2][1]=1\n"
            "alphamat[3][1]=0.25\n"
            "alphamat[3][2]=0.25\n"
            "betamat[1][1]=,0.292893\n"
            "betamat[2][1]=,0.707107\n"
            "betamat[2][2]=,0.292893\n"
            "betamat[3][1]=,-0.792893\n"
            "betamat[3][2]=,1.5\n"
            "betamat[3][3]=,0.292893\n"
            "gammamat[1][1]=0.292893\n"
            "gammamat[2][1]=-0.292893\n"
            "gammamat[2][2]=0.292893\n"
            "gammamat[3][1]=-1.04289\n"
            "gammamat[3][2]=1.25\n"
            "gammamat[3][3]=0.292893\n"
            "coef[1]=0.707107\n"
            "coef[2]=0.292893\n"
            "coef[3]=0\n"
            "embcoef[1]=0.695262\n"
            "embcoef[2]=0.342865\n"
            "embcoef[3]=-0.0381273\n"
            "Contractivity of embedded 3s3p method= 1.60948\n");
}

// The transpose of what the Jacobian routines return: row = equation.
math::Matrix row_equation_jacobian(const problem::Network& model_network,
                                   int n,
                                   double t,
                                   const math::Vector& y,
                                   const math::Vector& k,
                                   const math::Vector& c) {
  return testing_support::transpose(odeverc_test::network_jacobian(model_network, n, t, y, k, c));
}
const model::RoutineRecord kRowEquationJacobian{"row_equation", nullptr, nullptr,
                                                row_equation_jacobian, 5};

// Consecutive reactions 1 → 2 → 3 from (1, 0, 0), against their closed form.
// The Jacobian of the rates is lower triangular, so its transpose is a
// different matrix.
constexpr double kK1 = 3.0;
constexpr double kK2 = 1.0;
constexpr double kEnd = 2.0;

// Global error at kEnd of `steps` fixed steps of the main method.
double fixed_step_error(model::Handle jac, int steps) {
  const odeverc::Sgrk23Coefficients c = odeverc::build_sgrk23();
  const math::Vector k{kK1, kK2};
  math::Vector y{1.0, 0.0, 0.0};
  const double h = kEnd / steps;
  for (int s = 0; s < steps; ++s) {
    const math::Vector r = odeverc::sgrk23_step(odeverc_test::kUnusedNetwork, 3, s * h, h, y, k, {},
                                                &odeverc_test::kNetwork, jac, c.alphamat,
                                                c.gammamat, c.coef, c.embcoef);
    for (int i = 1; i <= 3; ++i) y(i) = r(i);
  }
  return odeverc_test::max_difference(y, odeverc_test::consecutive_solution(kK1, kK2, 1.0, kEnd),
                                      3);
}

// The order fitted over four halvings of h (errors from 2e-4 down to 3e-6):
// 2 with the Jacobian routine's result used as returned (row = component
// perturbed); a Jacobian in the other orientation reaches the integrator as
// the wrong matrix and drops the method to order 1.
TEST(Sgrk23Step, MainMethodHasOrderTwoWithANonSymmetricJacobian) {
  network = {3, {1, 2}, {2, 3}};
  struct Case {
    const char* name;
    model::Handle jac;
    double order;
  };
  const Case cases[] = {{"row = component perturbed", &odeverc_test::kNetworkJacobian, 2.0},
                        {"row = equation", &kRowEquationJacobian, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> steps, errors;
    for (const int n : {16, 32, 64, 128}) {
      steps.push_back(kEnd / n);
      errors.push_back(fixed_step_error(c.jac, n));
    }
    EXPECT_NEAR(testing_support::fitted_order(steps, errors), c.order, 0.1);
  }
}

// The error estimate of one step is the main solution minus the embedded
// one. The embedded weights meet the first- and third-order conditions but
// not the second-order one (Σ embcoef_i·β'_i = 0.2155 against 1/2 − γ =
// 0.2071), so the estimate is dominated by the embedded solution's own local
// error and shrinks like h^2, while the main method's local error shrinks
// like h^3.
TEST(Sgrk23Step, ErrorEstimateShrinksLikeTheEmbeddedLocalError) {
  network = {3, {1, 2}, {2, 3}};
  const odeverc::Sgrk23Coefficients c = odeverc::build_sgrk23();
  const math::Vector k{kK1, kK2};
  const math::Vector y{1.0, 0.0, 0.0};
  std::vector<double> steps, estimates;
  for (const double h : {0.02, 0.01, 0.005, 0.0025}) {
    const math::Vector r = odeverc::sgrk23_step(
        odeverc_test::kUnusedNetwork, 3, 0.0, h, y, k, {}, &odeverc_test::kNetwork,
        &odeverc_test::kNetworkJacobian, c.alphamat, c.gammamat, c.coef, c.embcoef);
    steps.push_back(h);
    estimates.push_back(
        odeverc::sgrk23_norms(3, math::Vector{r(1), r(2), r(3)}, math::Vector{r(4), r(5), r(6)})
            .first);
  }
  EXPECT_NEAR(testing_support::fitted_order(steps, estimates), 2.0, 0.15);
}

}  // namespace
