// The comparison of results files with their golden copies: what counts as
// equal, and that every differing line is reported.
#include "support/golden_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::golden_differences;

constexpr testing_support::GoldenTolerance kTolerance{2e-5, 1e-12};

TEST(GoldenCompare, AcceptsOrRejectsEachKindOfDifference) {
  struct Case {
    const char* name;
    const char* golden;
    const char* actual;
    bool same;
  };
  const Case cases[] = {
      {"equal", "k = 0.5\n\n1, 0.25, 0.75\n", "k = 0.5\n\n1, 0.25, 0.75\n", true},
      {"blanks collapse", "k =   0.5\n", "k = 0.5\n", true},
      {"within the relative tolerance", "k = 0.123456\n", "k = 0.123457\n", true},
      {"outside the relative tolerance", "k = 0.123456\n", "k = 0.123470\n", false},
      // -7.14041e-253 in a block whose largest number is 300: below the floor.
      {"round-off below the block's floor", "11, 300, -7.14041e-253, 0.40814, 0.59186\n",
       "11, 300, 3.1e-251, 0.40814, 0.59186\n", true},
      {"a small number above the floor", "1, 1e-08, 0.5\n", "1, 1.1e-08, 0.5\n", false},
      // The floor is set by the number's own block, not by a larger one.
      {"floor of another block", "600, 600\n\n1e-12, 0.5\n", "600, 600\n\n2e-12, 0.5\n", false},
      {"differing text", "Final Parameters\n", "Final Parameter\n", false},
      {"one number more", "values 1 2\n", "values 1 2 3\n", false},
      {"same infinity", "ssr= inf\n", "ssr= inf\n", true},
      {"nan against a number", "ssr= nan\n", "ssr= 1\n", false},
      {"missing last line", "a 1\nb 2\n", "a 1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = golden_differences(c.actual, c.golden, kTolerance);
    EXPECT_EQ(report.empty(), c.same) << report;
  }
}

TEST(GoldenCompare, ReportsEveryDifferingLineNotOnlyTheFirst) {
  const std::string golden = "title\nk1 = 0.5\nk2 = 0.25\nk3 = 2\n";
  const std::string actual = "title\nk1 = 0.6\nk2 = 0.25\nk3 = 3\n";
  EXPECT_EQ(golden_differences(actual, golden, kTolerance),
            "line 2: number 2: 0.6 against 0.5 (allowed 1.2e-05)\n"
            "  golden: k1 = 0.5\n"
            "  actual: k1 = 0.6\n"
            "line 4: number 2: 3 against 2 (allowed 6e-05)\n"
            "  golden: k3 = 2\n"
            "  actual: k3 = 3\n"
            "2 of 4 lines compared differ\n");
}

}  // namespace
