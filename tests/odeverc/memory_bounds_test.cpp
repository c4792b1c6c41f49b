// The stiff method's memory estimate against its bound.
#include "odeverc/memory_bounds.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

TEST(StiffMemoryBound, ThreeMatricesOfTheQuasilinearizationSystem) {
  EXPECT_EQ(odeverc::stiff_memory_fault(2, 1), "");
  // n = 100·102 = 10200; 3 matrices x n² x 8 bytes = 2496960000 bytes = 2.3255 GiB.
  EXPECT_EQ(odeverc::stiff_matrix_bytes(100, 100), 2496960000.0);
  const std::string fault =
      "the stiff method needs 2.325 GiB for its 10200 x 10200 matrices, more than the limit of "
      "2 GiB: choose the explicit method (0) for this problem";
  EXPECT_EQ(odeverc::stiff_memory_fault(100, 100), fault);
  EXPECT_EQ(odeverc::stiff_memory_fault(100, 90), "");  // n = 9200: 1.89 GiB
  EXPECT_NE(odeverc::stiff_memory_fault(2147483647, 2147483647), "");

  testing_support::ScopedTempDir dir;
  testing_support::ConsoleCapture console("");
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { odeverc::check_stiff_memory(100, 100); }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::read_file(platform::kErrorFileName), fault + "\n");
}

}  // namespace
