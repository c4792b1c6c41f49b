// Right-hand sides of the variational and quasilinearization systems: their
// layouts against central differences of the rates, the particular-plus-
// homogeneous identity, and the documented order of their sums.
#include <gtest/gtest.h>

#include "model/model.h"
#include "model_fixture.h"

namespace {

using model_testing::expect_vector_eq;
using model_testing::expect_vector_near;
using model_testing::irregular;
using model_testing::ModelTest;

constexpr int kN = 3;
constexpr int kP = 4;
// Central differences of a function linear in its variable are exact up to
// rounding of values of order 1 divided by 2h.
constexpr double kDifferenceStep = 1e-3;
constexpr double kDifferenceTol = 1e-11;
// F and K·k accumulate the same terms of order 1 in different orders.
constexpr double kRoundingTol = 1e-14;

class SystemsTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    use_network(kN, {1, 2, 1, 3}, {2, 3, 3, 1});
  }
  const math::Vector k_{0.7, 1.3, 0.4, 2.1};
  const math::Vector x_{1.5, 0.8, 0.3};

  static math::Vector rates(const math::Vector& y, const math::Vector& k) {
    return model::sys_dervs_calc(model_testing::network(), kN, 0.0, y, k, {});
  }
  // dF_i/dy_l and dF_i/dk_j by central differences of sys_dervs_calc.
  math::Matrix dfdy_central(const math::Vector& y) const {
    math::Matrix d(kN, kN);
    for (int l = 1; l <= kN; ++l) {
      math::Vector up = y, down = y;
      up(l) += kDifferenceStep;
      down(l) -= kDifferenceStep;
      const math::Vector fu = rates(up, k_), fd = rates(down, k_);
      for (int i = 1; i <= kN; ++i) d(i, l) = (fu(i) - fd(i)) / (2 * kDifferenceStep);
    }
    return d;
  }
  math::Matrix dfdk_central(const math::Vector& y) const {
    math::Matrix d(kN, kP);
    for (int j = 1; j <= kP; ++j) {
      math::Vector up = k_, down = k_;
      up(j) += kDifferenceStep;
      down(j) -= kDifferenceStep;
      const math::Vector fu = rates(y, up), fd = rates(y, down);
      for (int i = 1; i <= kN; ++i) d(i, j) = (fu(i) - fd(i)) / (2 * kDifferenceStep);
    }
    return d;
  }
};

TEST_F(SystemsTest, VariationalLayoutMatchesCentralDifferences) {
  // State: concentrations, then S(i, j) = irregular values, component-major.
  math::Vector y(kN * (kP + 1));
  for (int i = 1; i <= kN; ++i) y(i) = x_(i);
  for (int m = kN + 1; m <= y.size(); ++m) y(m) = irregular(m);
  const math::Matrix jac = dfdy_central(x_);
  const math::Matrix kmat = dfdk_central(x_);
  math::Vector expected(kN * (kP + 1));
  for (int i = 1; i <= kN; ++i) {
    expected(i) = rates(x_, k_)(i);
    for (int j = 1; j <= kP; ++j) {
      double s = kmat(i, j);
      for (int l = 1; l <= kN; ++l) s += jac(i, l) * y(kN + (l - 1) * kP + j);
      expected(kN + (i - 1) * kP + j) = s;
    }
  }
  for (const int n : {kN * (kP + 1), 1, 100}) {
    SCOPED_TRACE(n);
    const math::Vector got =
        model::variational_derivatives(model_testing::network(), n, 0.0, y, k_, {});
    expect_vector_near(got, expected, kDifferenceTol);
    for (int i = 1; i <= kN; ++i) EXPECT_EQ(got(i), expected(i)) << "rate " << i;
  }
}

TEST_F(SystemsTest, VariationalRatesAtZeroSensitivitiesAreDfdk) {
  math::Vector y(kN * (kP + 1));
  for (int i = 1; i <= kN; ++i) y(i) = x_(i);
  const math::Vector got =
      model::variational_derivatives(model_testing::network(), y.size(), 0.0, y, k_, {});
  const math::Matrix kmat = model::pdYdtpk_statements(model_testing::network(), 0.0, x_, k_,
                                                      model::handles.sys_dervs_calc);
  for (int i = 1; i <= kN; ++i) {
    for (int j = 1; j <= kP; ++j) {
      EXPECT_EQ(got(model::sens_index(i, j, kN, kP)), kmat(i, j)) << i << ", " << j;
    }
  }
}

TEST_F(SystemsTest, QuasilinearizationAtTheInitialState) {
  // p = x and H = 0: dx/dt = F, dp/dt = F - K·k (0 up to rounding), dH/dt = K.
  const int n = kN * (kP + 2);
  math::Vector y(n);
  for (int i = 1; i <= kN; ++i) y(i) = y(kN + i) = x_(i);
  const math::Vector got =
      model::quasilinearization_derivatives(model_testing::network(), n, 0.0, y, k_, {});
  ASSERT_EQ(got.size(), n);
  const math::Vector f = rates(x_, k_);
  const math::Matrix kmat = model::pdYdtpk_statements(model_testing::network(), 0.0, x_, k_,
                                                      model::handles.sys_dervs_calc);
  for (int i = 1; i <= kN; ++i) {
    EXPECT_EQ(got(i), f(i));
    EXPECT_NEAR(got(kN + i), 0.0, kRoundingTol) << "particular rate " << i;
    for (int j = 1; j <= kP; ++j) {
      EXPECT_EQ(got(model::homog_index(i, j, kN, kP)), kmat(i, j)) << i << ", " << j;
    }
  }
}

TEST_F(SystemsTest, ParticularPlusHomogeneousSolvesTheLinearizedRates) {
  // For any k', z = p + H·k' must satisfy dz/dt = F(x) + J·(z - x) + K·(k' - k),
  // J and K here from central differences at x.
  const int n = kN * (kP + 2);
  math::Vector y(n);
  for (int i = 1; i <= kN; ++i) y(i) = x_(i);
  for (int m = kN + 1; m <= n; ++m) y(m) = irregular(m);
  const math::Vector got =
      model::quasilinearization_derivatives(model_testing::network(), n, 0.0, y, k_, {});
  const math::Matrix jac = dfdy_central(x_);
  const math::Matrix kmat = dfdk_central(x_);
  const math::Vector f = rates(x_, k_);
  const math::Vector k_new{0.2, 3.0, 1.1, 0.6};
  math::Vector z(kN), dz(kN);
  for (int i = 1; i <= kN; ++i) {
    z(i) = y(kN + i);
    dz(i) = got(kN + i);
    for (int j = 1; j <= kP; ++j) {
      z(i) += y(model::homog_index(i, j, kN, kP)) * k_new(j);
      dz(i) += got(model::homog_index(i, j, kN, kP)) * k_new(j);
    }
  }
  for (int i = 1; i <= kN; ++i) {
    SCOPED_TRACE(i);
    double expected = f(i);
    for (int l = 1; l <= kN; ++l) expected += jac(i, l) * (z(l) - x_(l));
    for (int j = 1; j <= kP; ++j) expected += kmat(i, j) * (k_new(j) - k_(j));
    EXPECT_NEAR(dz(i), expected, kDifferenceTol * 10.0);
    EXPECT_EQ(got(i), f(i));
  }
}

TEST_F(SystemsTest, QuasilinearizationReturnsExactlyNEntries) {
  const int length = kN * (kP + 2);
  math::Vector y(length + 4);
  for (int m = 1; m <= y.size(); ++m) y(m) = irregular(m);
  const math::Vector full =
      model::quasilinearization_derivatives(model_testing::network(), length, 0.0, y, k_, {});
  const math::Vector longer =
      model::quasilinearization_derivatives(model_testing::network(), length + 4, 0.0, y, k_, {});
  ASSERT_EQ(full.size(), length);
  ASSERT_EQ(longer.size(), length + 4);
  for (int m = 1; m <= length; ++m) EXPECT_EQ(longer(m), full(m)) << m;
  for (int m = length + 1; m <= length + 4; ++m) EXPECT_EQ(longer(m), 0.0) << m;
}

// The systems of networks other than the fixture's.
using OtherNetworkSystemsTest = ModelTest;

TEST_F(OtherNetworkSystemsTest, NoReactionsReduceBothSystemsToZeroRates) {
  use_network(2, {}, {});
  const math::Vector y{1.0, 2.0};
  expect_vector_eq(model::variational_derivatives(model_testing::network(), 7, 0.0, y, {}, {}),
                   {0.0, 0.0});
  expect_vector_eq(model::quasilinearization_derivatives(model_testing::network(), 4, 0.0,
                                                         {1.0, 2.0, 3.0, 4.0}, {}, {}),
                   {0.0, 0.0, 0.0, 0.0});
}

TEST_F(OtherNetworkSystemsTest, SensitivitySumsStartFromDfdkHomogeneousSumsEndWithIt) {
  // Reactions 2->1 and 1->2, k = 1, y = (1, 1): J = [[-1, 1], ...], K(1,1) = 1.
  // With S(1,1) = S(2,1) = H(1,1) = H(2,1) = -1e16 the exact rate is 1, but
  // (1 + 1e16) - 1e16 rounds to 0 while (0 + 1e16) - 1e16 + 1 gives 1: the
  // two systems accumulate in opposite orders, as the normal equations expect.
  use_network(2, {2, 1}, {1, 2});
  const math::Vector k{1.0, 1.0};
  constexpr double kHuge = -1e16;
  math::Vector sens{1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  sens(model::sens_index(1, 1, 2, 2)) = kHuge;
  sens(model::sens_index(2, 1, 2, 2)) = kHuge;
  math::Vector quasi{1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  quasi(model::homog_index(1, 1, 2, 2)) = kHuge;
  quasi(model::homog_index(2, 1, 2, 2)) = kHuge;
  const math::Vector ds =
      model::variational_derivatives(model_testing::network(), 6, 0.0, sens, k, {});
  const math::Vector dq =
      model::quasilinearization_derivatives(model_testing::network(), 8, 0.0, quasi, k, {});
  EXPECT_EQ(ds(model::sens_index(1, 1, 2, 2)), 0.0);
  EXPECT_EQ(dq(model::homog_index(1, 1, 2, 2)), 1.0);
}

}  // namespace
