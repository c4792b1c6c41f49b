// The size of an equally spaced line, which the input validation uses to
// bound the equally spaced output, measured on the lines the builder writes.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "reports/reports.h"

namespace {

using math::IntVector;
using math::Matrix;
using math::Vector;

TEST(EquallySpacedLineBytes, EveryPointLineHasExactlyThatSize) {
  // Numbers of up to 12 characters fill their %12g fields exactly; the
  // widest here is -1.23457e-05.
  for (const int num_meas : {1, 3}) {
    SCOPED_TRACE(num_meas);
    const int num_out_points = 3;
    IntVector meas_vars(num_meas);
    for (int l = 1; l <= num_meas; ++l) meas_vars(l) = l;
    const Matrix init_vals(1, num_meas, 0.5);
    const Matrix values(num_out_points, num_meas, -1.23456789e-5);
    const std::string text = reports::equally_spaced_text(
        1, num_meas, num_meas, num_out_points, meas_vars, Vector{0.0}, init_vals, IntVector{1},
        math::TimeTable{Vector{3.0e7}}, math::Solutions{values});
    std::istringstream lines(text);
    std::string line;
    int point_lines = 0;
    while (std::getline(lines, line)) {
      if (line.find(',') == std::string::npos) continue;  // headings, the initial line
      ++point_lines;
      EXPECT_EQ(static_cast<double>(line.size() + 1), reports::equally_spaced_line_bytes(num_meas))
          << line;
    }
    EXPECT_EQ(point_lines, num_out_points);
  }
}

}  // namespace
