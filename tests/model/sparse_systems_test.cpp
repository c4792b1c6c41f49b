// The sparse model systems: the same bits as the model routines on random
// networks, and exact Jacobians that the model's difference quotients confirm.
#include "model/sparse_systems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/model_fixture.h"

namespace {

using model::LinearSystem;
using model_testing::ModelTest;

struct RandomNetwork {
  const char* name;
  int num_eqns;
  int num_parms;
  unsigned seed;
};

// Sizes from one component to 30, no reaction to 60; duplicated reactions,
// reactions of a component to itself and zero rate constants come from the
// random draws (made more likely on the small networks).
constexpr RandomNetwork kNetworks[] = {
    {"one component, no reaction", 1, 0, 1},
    {"one component reacting to itself", 1, 2, 2},
    {"two components", 2, 3, 3},
    {"small, many duplicates", 3, 9, 4},
    {"medium", 8, 12, 5},
    {"no reactions", 5, 0, 6},
    {"large", 20, 40, 7},
    {"thirty components", 30, 60, 8},
};

constexpr LinearSystem kSystems[] = {LinearSystem::kRates, LinearSystem::kVariational,
                                     LinearSystem::kQuasilinearization};

const char* system_name(LinearSystem s) {
  return s == LinearSystem::kRates         ? "rates"
         : s == LinearSystem::kVariational ? "variational"
                                           : "quasilinearization";
}

class SparseSystemTest : public ModelTest {
 protected:
  // A random network (model_testing::network()), its rate constants (some 0) and a
  // state of n entries with negative, zero and positive values.
  void draw(const RandomNetwork& c, LinearSystem system) {
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<int> component(1, c.num_eqns);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    math::IntVector reactant(c.num_parms);
    math::IntVector product(c.num_parms);
    parameter = math::Vector(c.num_parms);
    for (int j = 1; j <= c.num_parms; ++j) {
      reactant(j) = component(rng);
      product(j) = uniform(rng) < 0.1 ? reactant(j) : component(rng);
      parameter(j) = uniform(rng) < 0.1 ? 0.0 : std::pow(10.0, 4.0 * uniform(rng) - 1.0);
    }
    use_network(c.num_eqns, reactant, product);
    const int n = model::linear_system_size(system, c.num_eqns, c.num_parms);
    y = math::Vector(n);
    for (int i = 1; i <= n; ++i) {
      const double u = uniform(rng);
      y(i) = u < 0.1 ? 0.0 : (u < 0.3 ? -uniform(rng) : uniform(rng) * 2.0);
    }
  }

  static model::Handle rhs_handle(LinearSystem s) {
    return s == LinearSystem::kRates         ? model::handles.sys_dervs_calc
           : s == LinearSystem::kVariational ? model::handles.variational_derivatives
                                             : model::handles.quasilinearization_derivatives;
  }
  static model::Handle jacobian_handle(LinearSystem s) {
    return s == LinearSystem::kRates         ? model::handles.jacobian_systemeqns
           : s == LinearSystem::kVariational ? model::handles.jacobian_variationaleqns
                                             : model::handles.jacobian_quasilinearizationeqns;
  }

  math::Vector parameter;
  math::Vector y;
};

TEST_F(SparseSystemTest, RightHandSidesAreTheBitsOfTheModelRoutines) {
  for (const RandomNetwork& c : kNetworks) {
    for (LinearSystem system : kSystems) {
      SCOPED_TRACE(std::string(c.name) + ", " + system_name(system));
      draw(c, system);
      const problem::Network& p = model_testing::network();
      model::SparseSystem sparse(system, p.num_eqns, p.reactant, p.product);
      sparse.set_rate_constants(parameter);
      const int n = sparse.size();
      ASSERT_EQ(n, y.size());
      math::Vector fast(n);
      sparse.rhs(y.data(), fast.data());
      const math::Vector reference = model::call_system(
          rhs_handle(system), model_testing::network(), n, 0.0, y, parameter, math::Vector());
      for (int i = 1; i <= n; ++i) {
        // Bit for bit, the sign of a zero included.
        EXPECT_EQ(std::signbit(fast(i)), std::signbit(reference(i))) << "entry " << i;
        EXPECT_EQ(fast(i), reference(i)) << "entry " << i;
      }
    }
  }
}

// The model's one-sided difference quotients (row = component perturbed) are
// exact up to rounding for these linear systems, and a state entry that a
// right-hand side does not use leaves it bitwise unchanged: every nonzero
// quotient must be in the pattern, and every value must agree.
TEST_F(SparseSystemTest, JacobiansAgreeWithTheDifferenceQuotientsAndHoldEveryNonzero) {
  constexpr double kQuotientAccuracy = 1e-7;  // relative to the largest entry
  for (const RandomNetwork& c : kNetworks) {
    if (c.num_eqns * (c.num_parms + 2) > 400) continue;  // the quotients cost n right-hand sides
    for (LinearSystem system : kSystems) {
      SCOPED_TRACE(std::string(c.name) + ", " + system_name(system));
      draw(c, system);
      const problem::Network& p = model_testing::network();
      model::SparseSystem sparse(system, p.num_eqns, p.reactant, p.product);
      sparse.set_rate_constants(parameter);
      const int n = sparse.size();
      const math::Matrix quotients = model::call_jacobian(
          jacobian_handle(system), model_testing::network(), n, 0.0, y, parameter, math::Vector());
      std::vector<double> values(static_cast<std::size_t>(sparse.nonzeros()));
      sparse.jacobian_values(values.data());
      std::vector<double> dense(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
      sparse.dense_jacobian(dense.data());

      math::Matrix exact(n, n);  // exact(i, m) = ∂f_i/∂y_m
      std::vector<bool> in_pattern(dense.size(), false);
      for (int m = 0; m < n; ++m) {
        for (int q = sparse.col_starts()[static_cast<std::size_t>(m)];
             q < sparse.col_starts()[static_cast<std::size_t>(m + 1)]; ++q) {
          const int i = sparse.row_indices()[static_cast<std::size_t>(q)];
          exact(i + 1, m + 1) = values[static_cast<std::size_t>(q)];
          in_pattern[static_cast<std::size_t>(m) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(i)] = true;
        }
      }
      double largest = 1.0;
      for (int i = 1; i <= n; ++i) {
        for (int m = 1; m <= n; ++m) largest = std::fmax(largest, std::fabs(exact(i, m)));
      }
      for (int i = 1; i <= n; ++i) {
        for (int m = 1; m <= n; ++m) {
          const std::size_t slot = static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(n) +
                                   static_cast<std::size_t>(i - 1);
          if (quotients(m, i) != 0.0) {
            EXPECT_TRUE(in_pattern[slot])
                << "nonzero quotient outside the pattern at row " << i << ", column " << m;
          }
          EXPECT_NEAR(exact(i, m), quotients(m, i), kQuotientAccuracy * largest)
              << "row " << i << ", column " << m;
          EXPECT_EQ(dense[slot], exact(i, m)) << "dense row " << i << ", column " << m;
        }
      }
    }
  }
}

TEST_F(SparseSystemTest, PatternIsCompressedColumnsWithTheWholeDiagonal) {
  for (LinearSystem system : kSystems) {
    SCOPED_TRACE(system_name(system));
    draw(kNetworks[4], system);
    const problem::Network& p = model_testing::network();
    const model::SparseSystem sparse(system, p.num_eqns, p.reactant, p.product);
    const std::vector<int>& starts = sparse.col_starts();
    const std::vector<int>& rows = sparse.row_indices();
    ASSERT_EQ(static_cast<int>(starts.size()), sparse.size() + 1);
    EXPECT_EQ(starts.front(), 0);
    EXPECT_EQ(starts.back(), sparse.nonzeros());
    for (int m = 0; m < sparse.size(); ++m) {
      bool diagonal = false;
      for (int q = starts[static_cast<std::size_t>(m)]; q < starts[static_cast<std::size_t>(m + 1)];
           ++q) {
        if (q > starts[static_cast<std::size_t>(m)]) {
          EXPECT_LT(rows[static_cast<std::size_t>(q - 1)], rows[static_cast<std::size_t>(q)]);
        }
        diagonal = diagonal || rows[static_cast<std::size_t>(q)] == m;
      }
      EXPECT_TRUE(diagonal) << "column " << m;
    }
  }
}

TEST_F(SparseSystemTest, DescribesOnlyItsOwnNetwork) {
  use_network(3, {1, 2}, {2, 3});
  const problem::Network& p = model_testing::network();
  const model::SparseSystem sparse(LinearSystem::kVariational, 3, p.reactant, p.product);
  EXPECT_TRUE(sparse.describes(LinearSystem::kVariational, 3, p.reactant, p.product));
  EXPECT_FALSE(sparse.describes(LinearSystem::kRates, 3, p.reactant, p.product));
  EXPECT_FALSE(sparse.describes(LinearSystem::kVariational, 4, p.reactant, p.product));
  EXPECT_FALSE(sparse.describes(LinearSystem::kVariational, 3, p.reactant, {2, 1}));
  EXPECT_FALSE(sparse.describes(LinearSystem::kVariational, 3, {1, 2, 3}, {2, 3, 1}));
}

}  // namespace
