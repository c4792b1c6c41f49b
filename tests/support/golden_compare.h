// Comparison of a results file with its reviewed golden copy, line by line:
// the text between numbers exactly (runs of blanks as one), the numbers with
// a relative tolerance and an absolute floor set by the scale of their block.
#pragma once

#include <string>

namespace testing_support {

struct GoldenTolerance {
  // Numbers a and g agree when |a - g| <= max(rel_tol·max(|a|, |g|), floor).
  double rel_tol;
  // floor = block_floor × the largest magnitude among the golden numbers of
  // the number's block (its run of non-blank lines), so that round-off dust
  // such as -7e-253 beside concentrations of order 1 is not compared digit
  // by digit, while every number of the block's own size still is.
  double block_floor;
};

// "" when `actual` matches `golden`; otherwise a report naming every line that
// differs (1-based, with the golden and the actual text), a difference in
// the number of lines, and how many lines differ in all.
std::string golden_differences(const std::string& actual,
                               const std::string& golden,
                               GoldenTolerance tolerance);

}  // namespace testing_support
