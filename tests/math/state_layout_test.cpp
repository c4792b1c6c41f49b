// Tests of the extended state layouts: every quantity has a slot of its own,
// and together they fill the state exactly.
#include "math/state_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Sizes {
  int num_eqns;
  int num_parms;
};
constexpr Sizes kSizes[] = {{1, 1}, {3, 2}, {2, 5}, {7, 1}, {4, 0}};

// How often each slot 1 .. size is named by `slots`; the layout is a
// partition of the state when every count is 1.
std::vector<int> slot_counts(int size, const std::vector<int>& slots) {
  std::vector<int> counts(static_cast<std::size_t>(size), 0);
  for (const int m : slots) {
    EXPECT_TRUE(1 <= m && m <= size) << "slot " << m << " outside 1 .. " << size;
    if (1 <= m && m <= size) ++counts[static_cast<std::size_t>(m - 1)];
  }
  return counts;
}

TEST(StateLayout, VariationalStateIsConcentrationsThenSensitivitiesByComponent) {
  for (const Sizes& c : kSizes) {
    SCOPED_TRACE(testing::Message() << "N=" << c.num_eqns << " P=" << c.num_parms);
    const int size = math::variational_size(c.num_eqns, c.num_parms);
    std::vector<int> slots;
    for (int i = 1; i <= c.num_eqns; ++i) slots.push_back(i);
    for (int i = 1; i <= c.num_eqns; ++i) {
      for (int j = 1; j <= c.num_parms; ++j) {
        const int m = math::sens_index(i, j, c.num_eqns, c.num_parms);
        // The P sensitivities of one component are adjacent, in j order.
        if (j > 1) {
          EXPECT_EQ(m, math::sens_index(i, j - 1, c.num_eqns, c.num_parms) + 1);
        }
        slots.push_back(m);
      }
    }
    EXPECT_EQ(slot_counts(size, slots), std::vector<int>(static_cast<std::size_t>(size), 1));
  }
}

TEST(StateLayout, QuasilinearizationStateIsReferenceParticularThenHomogeneous) {
  for (const Sizes& c : kSizes) {
    SCOPED_TRACE(testing::Message() << "N=" << c.num_eqns << " P=" << c.num_parms);
    const int size = math::quasilinearization_size(c.num_eqns, c.num_parms);
    std::vector<int> slots;
    for (int i = 1; i <= c.num_eqns; ++i) slots.push_back(i);
    for (int i = 1; i <= c.num_eqns; ++i) {
      const int q = math::particular_index(i, c.num_eqns);
      EXPECT_GT(q, c.num_eqns);  // after the whole reference solution
      slots.push_back(q);
    }
    for (int i = 1; i <= c.num_eqns; ++i) {
      for (int j = 1; j <= c.num_parms; ++j) {
        const int m = math::homog_index(i, j, c.num_eqns, c.num_parms);
        EXPECT_GT(m, 2 * c.num_eqns);  // after the whole particular solution
        if (j > 1) {
          EXPECT_EQ(m, math::homog_index(i, j - 1, c.num_eqns, c.num_parms) + 1);
        }
        slots.push_back(m);
      }
    }
    EXPECT_EQ(slot_counts(size, slots), std::vector<int>(static_cast<std::size_t>(size), 1));
  }
}

}  // namespace
