// Fixture of the model tests: the reaction network the routines are given,
// the routine handles looked up, and element-wise comparisons with clear
// messages.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "math/one_based.h"
#include "model/model.h"
#include "problem/problem.h"

namespace model_testing {

// The network of the test under way (use_network), handed to the routines.
inline problem::Network& network() {
  static problem::Network current;
  return current;
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { model::look_up_handles(); }
  void TearDown() override { network() = problem::Network{}; }

  // Network of num_eqns components; reaction j turns reactant(j) into product(j).
  static void use_network(int num_eqns,
                          const math::IntVector& reactant,
                          const math::IntVector& product) {
    ASSERT_EQ(reactant.size(), product.size());
    network() = problem::Network{};
    network().num_eqns = num_eqns;
    network().num_parms = reactant.size();
    network().reactant = reactant;
    network().product = product;
  }
};

inline void expect_vector_eq(const math::Vector& actual, const math::Vector& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (int i = 1; i <= actual.size(); ++i) {
    EXPECT_EQ(actual(i), expected(i)) << "entry " << i;
  }
}

inline void expect_matrix_eq(const math::Matrix& actual, const math::Matrix& expected) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  for (int i = 1; i <= actual.rows(); ++i) {
    for (int j = 1; j <= actual.cols(); ++j) {
      EXPECT_EQ(actual(i, j), expected(i, j)) << "entry (" << i << ", " << j << ")";
    }
  }
}

// |a - e| <= tol * (1 + |e|) entry by entry.
inline void expect_vector_near(const math::Vector& actual,
                               const math::Vector& expected,
                               double tol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (int i = 1; i <= actual.size(); ++i) {
    EXPECT_NEAR(actual(i), expected(i), tol * (1.0 + std::fabs(expected(i)))) << "entry " << i;
  }
}

inline void expect_matrix_near(const math::Matrix& actual,
                               const math::Matrix& expected,
                               double tol) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  for (int i = 1; i <= actual.rows(); ++i) {
    for (int j = 1; j <= actual.cols(); ++j) {
      EXPECT_NEAR(actual(i, j), expected(i, j), tol * (1.0 + std::fabs(expected(i, j))))
          << "entry (" << i << ", " << j << ")";
    }
  }
}

// Deterministic, irregular test values (no two alike, mixed signs).
inline double irregular(int i) { return std::sin(1.7 * i + 0.3) * (1.0 + 0.25 * i); }

}  // namespace model_testing
