// Difference-quotient Jacobians: the transpose of the analytic matrix for the
// rate equations, the block structure of the two extended systems, the choice
// of the perturbation and the restoring of each perturbed component.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/model.h"
#include "model_fixture.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"

namespace {

using model_testing::expect_matrix_near;
using model_testing::irregular;
using model_testing::ModelTest;
using testing_support::transpose;

// The systems are linear in the state, so one-sided quotients are exact up to
// rounding: about 1e-16 * |f| / |δ| with δ no smaller than 1e-3 · |y| here.
constexpr double kQuotientTol = 1e-9;

constexpr int kN = 3;
constexpr int kP = 4;

class JacobianTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    use_network(kN, {1, 2, 1, 3}, {2, 3, 3, 1});
  }
  const math::Vector k_{0.7, 1.3, 0.4, 2.1};

  math::Matrix dfdy() const {
    return model::pdYdtpY_statements(model_testing::network(), 0.0, math::Vector(kN), k_,
                                     model::handles.sys_dervs_calc);
  }
  // d(dfdk(i, j))/dy(l): dfdk(i, j) = y(r(j)) · (δ(p(j), i) - δ(r(j), i)).
  static double d_dfdk_dy(int i, int j, int l) {
    const int r = model_testing::network().reactant(j);
    const int p = model_testing::network().product(j);
    return r == l ? static_cast<double>(model::kronecker_delta(p, i) - model::kronecker_delta(r, i))
                  : 0.0;
  }
};

TEST_F(JacobianTest, SystemJacobianIsTheTransposedAnalyticMatrix) {
  struct Case {
    const char* name;
    math::Vector y;
  };
  const Case cases[] = {
      {"positive", {1.5, 0.8, 0.3}},
      {"a zero and a negative component", {0.0, -2.5, 4.0}},
      {"all zero", {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const math::Matrix r =
        model::jacobian_systemeqns(model_testing::network(), kN, 0.0, c.y, k_, {});
    expect_matrix_near(r, transpose(dfdy()), kQuotientTol);
  }
}

TEST_F(JacobianTest, SystemJacobianLeavesRowsBeyondTheComponentsZero) {
  const int n = kN + 2;
  const math::Vector y{1.5, 0.8, 0.3, 9.0, -4.0};
  const math::Matrix r = model::jacobian_systemeqns(model_testing::network(), n, 0.0, y, k_, {});
  math::Matrix expected(n, n);
  const math::Matrix a = dfdy();
  for (int i = 1; i <= kN; ++i) {
    for (int j = 1; j <= kN; ++j) expected(i, j) = a(j, i);
  }
  expect_matrix_near(r, expected, kQuotientTol);
  for (int i = kN + 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) EXPECT_EQ(r(i, j), 0.0) << i << ", " << j;
  }
}

TEST_F(JacobianTest, PerturbationOfTheFirstComponent) {
  // Row 1 is (f(y + δ e1) - f(y)) / δ bit for bit, with δ chosen per value of y(1).
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    double y1;
    double delta;
  };
  const Case cases[] = {
      {"zero takes the absolute step", 0.0, 1e-06},
      {"negative zero counts as zero", -0.0, 1e-06},
      {"positive takes the relative step", 3.0, 0.001 * 3.0},
      {"negative takes a negative step", -2.5, 0.001 * -2.5},
      {"subnormal with a representable step", 1e-320, 0.001 * 1e-320},
      {"relative step underflowing to 0 takes the absolute step", tiny, 1e-06},
      {"negative underflowing step likewise", -tiny, 1e-06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.delta, 0.0);
    const math::Vector y{c.y1, 0.8, 0.3};
    math::Vector moved = y;
    moved(1) = moved(1) + c.delta;
    const math::Vector f0 = model::sys_dervs_calc(model_testing::network(), kN, 0.0, y, k_, {});
    const math::Vector f1 = model::sys_dervs_calc(model_testing::network(), kN, 0.0, moved, k_, {});
    const math::Matrix r = model::jacobian_systemeqns(model_testing::network(), kN, 0.0, y, k_, {});
    for (int j = 1; j <= kN; ++j) {
      EXPECT_EQ(r(1, j), (f1(j) - f0(j)) / c.delta) << "column " << j;
      EXPECT_TRUE(std::isfinite(r(1, j))) << "column " << j;
    }
  }
}

TEST_F(JacobianTest, UnderflowingStepStillGivesTheDerivatives) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const math::Vector y{tiny, -tiny, 0.3};
  expect_matrix_near(model::jacobian_systemeqns(model_testing::network(), kN, 0.0, y, k_, {}),
                     transpose(dfdy()), kQuotientTol);
}

TEST_F(JacobianTest, NextComponentIsPerturbedFromTheRestoredVector) {
  // (y1 + δ1) - δ1 is not y1 for this value; row 2 must be computed from the
  // vector holding that restored value, against f at the original y.
  const double y1 = 1.0;
  const double delta1 = 0.001 * y1;
  const double restored = (y1 + delta1) - delta1;
  ASSERT_NE(restored, y1) << "pick a value whose restoring changes its last bits";
  const math::Vector y{y1, 0.8, 0.3};
  const double delta2 = 0.001 * 0.8;
  const math::Vector moved{restored, 0.8 + delta2, 0.3};
  const math::Vector f0 = model::sys_dervs_calc(model_testing::network(), kN, 0.0, y, k_, {});
  const math::Vector f1 = model::sys_dervs_calc(model_testing::network(), kN, 0.0, moved, k_, {});
  const math::Matrix r = model::jacobian_systemeqns(model_testing::network(), kN, 0.0, y, k_, {});
  const math::Vector fresh =
      model::sys_dervs_calc(model_testing::network(), kN, 0.0, {y1, 0.8 + delta2, 0.3}, k_, {});
  bool distinguishes = false;
  for (int j = 1; j <= kN; ++j) {
    EXPECT_EQ(r(2, j), (f1(j) - f0(j)) / delta2) << j;
    distinguishes = distinguishes || (fresh(j) - f0(j)) / delta2 != r(2, j);
  }
  EXPECT_TRUE(distinguishes) << "perturbing from the original vector must give other bits";
}

TEST_F(JacobianTest, VariationalJacobianHasTheSensitivityBlockStructure) {
  // Rows: perturbed y(l) or S(l, j); columns: the equation of y(i) or S(i, j').
  //   d(dy_i)/dy_l = J(i, l)          d(dS_ij')/dy_l = d dfdk(i, j') / dy_l
  //   d(dy_i)/dS_lj = 0               d(dS_ij')/dS_lj = J(i, l) · δ(j, j')
  const int n = kN * (kP + 1);
  math::Vector y(n);
  for (int i = 1; i <= kN; ++i) y(i) = 1.0 + irregular(i) * 0.5;
  for (int m = kN + 1; m <= n; ++m) y(m) = m % 3 == 0 ? 0.0 : irregular(m);
  const math::Matrix a = dfdy();
  math::Matrix expected(n, n);
  for (int l = 1; l <= kN; ++l) {
    for (int i = 1; i <= kN; ++i) {
      expected(l, i) = a(i, l);
      for (int jj = 1; jj <= kP; ++jj) {
        expected(l, model::sens_index(i, jj, kN, kP)) = d_dfdk_dy(i, jj, l);
      }
    }
    for (int j = 1; j <= kP; ++j) {
      for (int i = 1; i <= kN; ++i) {
        expected(model::sens_index(l, j, kN, kP), model::sens_index(i, j, kN, kP)) = a(i, l);
      }
    }
  }
  expect_matrix_near(model::jacobian_variationaleqns(model_testing::network(), n, 0.0, y, k_, {}),
                     expected, kQuotientTol);
}

TEST_F(JacobianTest, QuasilinearizationJacobianHasItsBlockStructure) {
  //   d(dx_i)/dx_l = J(i, l)    d(dp_i)/dx_l = -J(i, l)    d(dH_ij)/dx_l = d dfdk(i, j)/dx_l
  //   d(dp_i)/dp_l = J(i, l)    d(dH_ij')/dH_lj = J(i, l) · δ(j, j'); everything else 0.
  const int n = kN * (kP + 2);
  math::Vector y(n);
  for (int m = 1; m <= n; ++m) y(m) = m % 4 == 0 ? 0.0 : irregular(m);
  const math::Matrix a = dfdy();
  math::Matrix expected(n, n);
  for (int l = 1; l <= kN; ++l) {
    for (int i = 1; i <= kN; ++i) {
      expected(l, i) = a(i, l);
      expected(l, kN + i) = -a(i, l);
      expected(kN + l, kN + i) = a(i, l);
      for (int j = 1; j <= kP; ++j) {
        expected(l, model::homog_index(i, j, kN, kP)) = d_dfdk_dy(i, j, l);
        expected(model::homog_index(l, j, kN, kP), model::homog_index(i, j, kN, kP)) = a(i, l);
      }
    }
  }
  expect_matrix_near(
      model::jacobian_quasilinearizationeqns(model_testing::network(), n, 0.0, y, k_, {}), expected,
      kQuotientTol);
}

TEST_F(JacobianTest, CallersStateIsLeftUnchanged) {
  const math::Vector y{0.1, 0.0, -0.7};
  const math::Vector copy = y;
  (void)model::jacobian_systemeqns(model_testing::network(), kN, 0.0, y, k_, {});
  EXPECT_EQ(y, copy);
}

}  // namespace
