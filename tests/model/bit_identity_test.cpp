// The fast model kernels against the plain Kronecker-delta sums of
// plain_kernels.h, bit for bit, on a table of random networks: duplicated
// reactions, a reactant equal to its product, zero rate constants, negative
// and zero concentrations, and states holding −0, subnormals, ±inf and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "model/model.h"
#include "model_fixture.h"
#include "plain_kernels.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"

namespace {

using ModelBitIdentityTest = model_testing::ModelTest;

using testing_support::expect_same_bits;

// How unusual the values of one case are.
enum class Values { kOrdinary, kZerosAndSigns, kNonFinite };

struct RandomCase {
  int num_eqns;
  int num_parms;
  Values values;
};

class RandomNetwork {
 public:
  RandomNetwork(const RandomCase& c, unsigned seed) : rng_(seed), c_(c) {}

  // Reactions with repeats and reactants equal to their products.
  void install() {
    math::IntVector reactant(c_.num_parms);
    math::IntVector product(c_.num_parms);
    std::uniform_int_distribution<int> component(1, c_.num_eqns);
    for (int j = 1; j <= c_.num_parms; ++j) {
      const int pick = uniform_int(0, 9);
      if (j > 1 && pick == 0) {  // a duplicate of the previous reaction
        reactant(j) = reactant(j - 1);
        product(j) = product(j - 1);
      } else {
        reactant(j) = component(rng_);
        product(j) = pick == 1 ? reactant(j) : component(rng_);
      }
    }
    model_testing::network() = problem::Network{};
    model_testing::network().num_eqns = c_.num_eqns;
    model_testing::network().num_parms = c_.num_parms;
    model_testing::network().reactant = reactant;
    model_testing::network().product = product;
  }

  math::Vector vector(int n, bool positive) {
    math::Vector v(n);
    for (int i = 1; i <= n; ++i) v(i) = value(positive);
    return v;
  }

 private:
  int uniform_int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  double value(bool positive) {
    const double magnitude = std::exp(std::uniform_real_distribution<double>(-8.0, 8.0)(rng_));
    const double ordinary =
        positive ? magnitude : (uniform_int(0, 3) == 0 ? -magnitude : magnitude);
    if (c_.values == Values::kOrdinary) return ordinary;
    const int pick = uniform_int(0, 19);
    if (pick == 0) return 0.0;
    if (pick == 1) return -0.0;
    if (pick == 2) return std::numeric_limits<double>::denorm_min();
    if (pick == 3) return -1e300;  // products overflow to −inf
    if (c_.values == Values::kNonFinite) {
      if (pick == 4) return std::numeric_limits<double>::infinity();
      if (pick == 5) return -std::numeric_limits<double>::infinity();
      if (pick == 6) return std::numeric_limits<double>::quiet_NaN();
      if (pick == 7) return -std::numeric_limits<double>::quiet_NaN();
    }
    return ordinary;
  }

  std::mt19937 rng_;
  RandomCase c_;
};

// Sizes across N 1..30 and P 0..60, each with every kind of values.
std::vector<RandomCase> random_cases() {
  const int sizes[][2] = {{1, 0},  {1, 1},   {1, 3},   {2, 2},   {3, 7},   {5, 0},  {6, 12},
                          {8, 12}, {11, 25}, {20, 40}, {24, 60}, {30, 17}, {30, 60}};
  std::vector<RandomCase> cases;
  for (const auto& s : sizes) {
    for (Values v : {Values::kOrdinary, Values::kZerosAndSigns, Values::kNonFinite}) {
      cases.push_back({s[0], s[1], v});
    }
  }
  return cases;
}

std::string name_of(const RandomCase& c, int trial) {
  return "N=" + std::to_string(c.num_eqns) + " P=" + std::to_string(c.num_parms) +
         " values=" + std::to_string(static_cast<int>(c.values)) + " trial " +
         std::to_string(trial);
}

constexpr int kTrials = 6;

TEST_F(ModelBitIdentityTest, FastRatesAndPartialsHaveThePlainBits) {
  unsigned seed = 1;
  for (const RandomCase& c : random_cases()) {
    for (int trial = 1; trial <= kTrials; ++trial) {
      RandomNetwork net(c, seed++);
      net.install();
      const std::string what = name_of(c, trial);
      // Rate constants may be zero; concentrations negative or zero.
      math::Vector k = net.vector(c.num_parms, true);
      if (c.num_parms > 0 && trial % 2 == 0) k(1 + trial % c.num_parms) = 0.0;
      const int n = c.num_eqns + trial % 3;  // sys_dervs_calc may be asked for more entries
      const math::Vector y = net.vector(n, false);
      expect_same_bits(model::sys_dervs_calc(model_testing::network(), n, 0.0, y, k, {}),
                       plain_kernels::sys_dervs_calc(model_testing::network(), n, y, k),
                       what + " rates");
      expect_same_bits(model::pdYdtpY_statements(model_testing::network(), 0.0, y, k,
                                                 model::handles.sys_dervs_calc),
                       plain_kernels::pdYdtpY_statements(model_testing::network(), k),
                       what + " dfdy");
      expect_same_bits(model::pdYdtpk_statements(model_testing::network(), 0.0, y, k,
                                                 model::handles.sys_dervs_calc),
                       plain_kernels::pdYdtpk_statements(model_testing::network(), y),
                       what + " dfdk");

      const int nv = c.num_eqns * (c.num_parms + 1);
      const math::Vector yv = net.vector(nv, false);
      expect_same_bits(model::variational_derivatives(model_testing::network(), nv, 0.0, yv, k, {}),
                       plain_kernels::variational_derivatives(model_testing::network(), yv, k),
                       what + " variational");
      const int nq = c.num_eqns * (c.num_parms + 2);
      const math::Vector yq = net.vector(nq, false);
      expect_same_bits(
          model::quasilinearization_derivatives(model_testing::network(), nq, 0.0, yq, k, {}),
          plain_kernels::quasilinearization_derivatives(model_testing::network(), nq, yq, k),
          what + " quasilinearization");
    }
  }
}

TEST_F(ModelBitIdentityTest, FastJacobiansHaveThePlainBitsPerturbationDriftIncluded) {
  unsigned seed = 1000;
  for (const RandomCase& c : random_cases()) {
    if (c.num_eqns * (c.num_parms + 2) > 200) continue;  // the plain loops are O(n³)
    for (int trial = 1; trial <= 3; ++trial) {
      RandomNetwork net(c, seed++);
      net.install();
      const std::string what = name_of(c, trial);
      const math::Vector k = net.vector(c.num_parms, true);
      const int big_n = c.num_eqns;
      const math::Vector y = net.vector(big_n, false);
      expect_same_bits(model::jacobian_systemeqns(model_testing::network(), big_n, 0.0, y, k, {}),
                       plain_kernels::difference_quotients(
                           [&](const math::Vector& v) {
                             return plain_kernels::sys_dervs_calc(model_testing::network(), big_n,
                                                                  v, k);
                           },
                           big_n, big_n, y),
                       what + " system Jacobian");
      const int nv = big_n * (c.num_parms + 1);
      const math::Vector yv = net.vector(nv, false);
      expect_same_bits(
          model::jacobian_variationaleqns(model_testing::network(), nv, 0.0, yv, k, {}),
          plain_kernels::difference_quotients(
              [&](const math::Vector& v) {
                return plain_kernels::variational_derivatives(model_testing::network(), v, k);
              },
              nv, nv, yv),
          what + " variational Jacobian");
      const int nq = big_n * (c.num_parms + 2);
      const math::Vector yq = net.vector(nq, false);
      expect_same_bits(
          model::jacobian_quasilinearizationeqns(model_testing::network(), nq, 0.0, yq, k, {}),
          plain_kernels::difference_quotients(
              [&](const math::Vector& v) {
                return plain_kernels::quasilinearization_derivatives(model_testing::network(), nq,
                                                                     v, k);
              },
              nq, nq, yq),
          what + " quasilinearization Jacobian");
    }
  }
}

// The stiff method's iteration matrix I − h·γ·Rᵀ, built from the rows of the
// quotients without storing R, against the plain quotients transposed, on
// one thread and on several.
TEST_F(ModelBitIdentityTest, IterationMatricesHaveThePlainBits) {
  unsigned seed = 2000;
  for (const RandomCase& c : random_cases()) {
    if (c.num_eqns * (c.num_parms + 2) > 200) continue;
    RandomNetwork net(c, seed++);
    net.install();
    const std::string what = name_of(c, 1);
    const math::Vector k = net.vector(c.num_parms, true);
    const double scale = -0.0123;
    for (const bool quasi : {false, true}) {
      const int n = c.num_eqns * (c.num_parms + (quasi ? 2 : 1));
      const math::Vector y = net.vector(n, false);
      const math::Matrix r = plain_kernels::difference_quotients(
          [&](const math::Vector& v) {
            return quasi ? plain_kernels::quasilinearization_derivatives(model_testing::network(),
                                                                         n, v, k)
                         : plain_kernels::variational_derivatives(model_testing::network(), v, k);
          },
          n, n, y);
      math::Matrix expected(n, n);
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) expected(i, j) = scale * r(j, i);
      }
      for (int i = 1; i <= n; ++i) expected(i, i) = 1 + expected(i, i);
      // Shared among threads in strips of rows (sizes that split unevenly
      // among 3), each part starting from the drift its predecessors leave.
      for (const int threads : {1, 2, 3, 8}) {
        math::Matrix m;
        model::iteration_matrix_into(quasi ? model::handles.jacobian_quasilinearizationeqns
                                           : model::handles.jacobian_variationaleqns,
                                     model_testing::network(), n, 0.0, y, k, {}, scale, m, threads);
        expect_same_bits(m, expected,
                         what + (quasi ? " quasilinearization" : " variational") + " on " +
                             std::to_string(threads) + " threads");
      }
    }
  }
}

// The cases where a skipped x·0 would have mattered, spelt out.
TEST_F(ModelBitIdentityTest, SkippedTermsThatWouldTurnIntoNaNKeepThePlainSums) {
  use_network(3, {1, 2, 2}, {2, 3, 2});
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    math::Vector y;
    math::Vector k;
  } cases[] = {
      {"an infinite concentration", {inf, 1.0, -0.0}, {1.0, 2.0, 3.0}},
      {"an infinite rate constant", {1.0, 2.0, 3.0}, {1.0, inf, 0.0}},
      {"a NaN rate constant", {1.0, -0.0, 3.0}, {nan, 1.0, 2.0}},
      {"a product that overflows", {1e300, 1.0, 2.0}, {1e300, 1.0, 2.0}},
      {"negative zeros everywhere", {-0.0, -0.0, -0.0}, {-0.0, 0.0, -0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_bits(model::sys_dervs_calc(model_testing::network(), 3, 0.0, c.y, c.k, {}),
                     plain_kernels::sys_dervs_calc(model_testing::network(), 3, c.y, c.k), "rates");
    expect_same_bits(model::pdYdtpY_statements(model_testing::network(), 0.0, c.y, c.k, nullptr),
                     plain_kernels::pdYdtpY_statements(model_testing::network(), c.k), "dfdy");
    expect_same_bits(model::pdYdtpk_statements(model_testing::network(), 0.0, c.y, c.k, nullptr),
                     plain_kernels::pdYdtpk_statements(model_testing::network(), c.y), "dfdk");
  }
}

}  // namespace
