// small_product against the product written out as three loops: the same
// bits for every size (the blocks of four rows and two columns and what is
// left over), for either storage of B, and for B a vector.
#include "odeverc/small_products.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Magnitudes over many decades and both signs, so that the order of the
// additions shows in the last bits.
std::vector<double> random_values(std::mt19937_64& generator, int count) {
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  std::bernoulli_distribution negative(0.5);
  std::vector<double> values(static_cast<std::size_t>(count));
  for (double& v : values)
    v = (negative(generator) ? -1.0 : 1.0) * std::pow(10.0, exponent(generator));
  return values;
}

TEST(SmallProduct, SameBitsAsTheSumsInOrderOfK) {
  std::mt19937_64 generator(5);
  int checked = 0;
  for (int m = 1; m <= 13; ++m) {
    for (int n = 1; n <= 7; ++n) {
      for (const int depth : {1, 2, 3, 8, 11}) {
        for (const bool b_by_rows : {false, true}) {
          const int a_step = m + 1;  // a column step longer than a column
          const std::vector<double> a = random_values(generator, a_step * depth);
          const std::vector<double> b = random_values(generator, depth * n);
          const odeverc::StridedMatrix b_view{b.data(), b_by_rows ? n : 1, b_by_rows ? 1 : depth};
          const int c_step = m + 2;
          std::vector<double> c(static_cast<std::size_t>(c_step * n), -7.0);
          odeverc::small_product(m, n, depth, a.data(), a_step, b_view, c.data(), c_step);
          for (int j = 0; j < n; ++j) {
            for (int i = 0; i < m; ++i) {
              const auto b_at = [&](int k) {
                return b[static_cast<std::size_t>(k * b_view.row_step + j * b_view.column_step)];
              };
              double sum = a[static_cast<std::size_t>(i)] * b_at(0);
              for (int k = 1; k < depth; ++k) {
                sum = sum + a[static_cast<std::size_t>(i + k * a_step)] * b_at(k);
              }
              const double got = c[static_cast<std::size_t>(i + j * c_step)];
              ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(sum))
                  << "m " << m << " n " << n << " depth " << depth << " at " << i << ", " << j;
              ++checked;
            }
            // The gap between columns is left alone.
            for (int i = m; i < c_step; ++i)
              ASSERT_EQ(c[static_cast<std::size_t>(i + j * c_step)], -7.0);
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// B a vector (column step 0, as for V·x̂): C = A·b.
TEST(SmallProduct, MatrixTimesVector) {
  const std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};  // 5 × 3
  const std::vector<double> x = {1, -1, 0.5};
  std::vector<double> c(5);
  odeverc::small_product(5, 1, 3, a.data(), 5, {x.data(), 1, 0}, c.data(), 5);
  EXPECT_EQ(c, (std::vector<double>{1 - 6 + 5.5, 2 - 7 + 6, 3 - 8 + 6.5, 4 - 9 + 7, 5 - 10 + 7.5}));
}

}  // namespace
