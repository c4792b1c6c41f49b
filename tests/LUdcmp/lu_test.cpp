#include "LUdcmp/lu.h"
#include <gtest/gtest.h>
TEST(Lu, Identity) {
  const math::Matrix a{{1, 0}, {0, 1}};
  EXPECT_EQ(LUdcmp::lu_decompose(2, a), a);
}
