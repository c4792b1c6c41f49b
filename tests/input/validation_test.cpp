// The checks of the problem record before the estimation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "input/data_file.h"
#include "platform/fatal.h"
#include "problem/problem.h"
#include "reports/reports.h"
#include "support/test_support.h"

namespace {

// The example problem: two components, 1 -> 2, one experiment of four points.
problem::Problem example_problem() {
  // Built by hand without a reader, so the checks can be given values that a reader might refuse
  // first. The counts must agree with the lengths of the tables below, or the unchanged problem
  // would have faults of its own.
  problem::Problem p;
  // This name appears in the heading of the error text that the last test compares.
  p.datafile = "data.txt";
  p.abs_tol = 1e-8;
  p.rel_tol = 1e-6;
  p.h_init = 0.01;
  p.conv_nr = 1e-5;
  p.conv_ql = 1e-5;
  p.num_eqns = 2;
  p.num_meas = 1;
  p.num_parms = 1;
  p.num_exps = 1;
  p.num_out_points = 11;
  // Component 2 alone is measured, which is why yexp has one column for its four rows.
  p.meas_vars = {2};
  p.reactant = {1};
  p.product = {2};
  p.parameter = {0.5};
  p.num_pts = {4};
  p.ti = {0};
  p.init_vals = math::Matrix{{1, 0}};
  p.time = math::TimeTable(1, math::Vector{1, 2, 3, 4});
  p.yexp = math::MeasTable(1, math::Matrix{{0.39}, {0.63}, {0.78}, {0.86}});
  p.wf = p.yexp;
  return p;
}

// Compares whole lines, so a test that uses it fixes the wording, the indices and the number
// format of the fault.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Puts the faults that were found into the failure message, one per line, so a mismatch can be
// read without a debugger.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Each case breaks the valid problem in one respect and names the line it must produce. Indices in
// the faults count from 1, like the accessors used in the changes: p.yexp(1)(4, 1) is reported as
// yexp[1][4][1].
TEST(Validation, FaultsOfSingleFields) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* fault;
    std::function<void(problem::Problem&)> change;
  };
  const Case cases[] = {
      {"num_out_points must be at least 1, found 0", [](auto& p) { p.num_out_points = 0; }},
      {"num_parms must not be negative, found -1", [](auto& p) { p.num_parms = -1; }},
      {"num_exps must be at least 1, found 0", [](auto& p) { p.num_exps = 0; }},
      {"reactant[1] = 3 is not a component index from 1 to 2", [](auto& p) { p.reactant(1) = 3; }},
      {"product[1] = 0 is not a component index from 1 to 2", [](auto& p) { p.product(1) = 0; }},
      {"meas_vars[1] = -2 is not a component index from 1 to 2",
       [](auto& p) { p.meas_vars(1) = -2; }},
      {"num_pts[1] must be at least 1, found 0", [](auto& p) { p.num_pts(1) = 0; }},
      {"abs_tol must not be negative, found -1", [](auto& p) { p.abs_tol = -1; }},
      {"rel_tol must not be negative, found -1e-06", [](auto& p) { p.rel_tol = -1e-6; }},
      {"abs_tol and rel_tol are both 0: one of them must be positive",
       [](auto& p) { p.abs_tol = p.rel_tol = 0; }},
      {"h_init must be positive, found 0", [](auto& p) { p.h_init = 0; }},
      {"h_init must be positive, found -0.1", [](auto& p) { p.h_init = -0.1; }},
      {"parameter[1] is not finite (inf)", [=](auto& p) { p.parameter(1) = kInf; }},
      {"conv_nr is not finite (-inf)", [=](auto& p) { p.conv_nr = -kInf; }},
      {"init_vals[1][2] is not finite (inf)", [=](auto& p) { p.init_vals(1, 2) = kInf; }},
      {"yexp[1][4][1] is not finite (inf)", [=](auto& p) { p.yexp(1)(4, 1) = kInf; }},
      {"time[1][3] = 1.5 is before time[1][2] = 2", [](auto& p) { p.time(1)(3) = 1.5; }},
      {"time[1][1] = -1 is before ti[1] = 0", [](auto& p) { p.time(1)(1) = -1; }},
      // This used to end in the bare "attempt to divide by 0".
      {"no measurement time of any experiment lies after its initial time: the data cannot "
       "determine any rate constant",
       [](auto& p) {
         // The four times equal ti[1] = 0, so the concentrations would be compared at the start
         // alone, where no rate constant has had an effect.
         p.time(1) = math::Vector{0, 0, 0, 0};
       }},
      {"4 measured values for 4 parameters: the fit needs more measured values than parameters",
       [](auto& p) {
         // The three reaction vectors grow along with num_parms, so their lengths still fit. Four
         // values for four parameters is already too few, because the count must be greater and
         // not equal.
         p.num_parms = 4;
         p.reactant = {1, 1, 2, 2};
         p.product = {2, 1, 1, 2};
         p.parameter = {1, 1, 1, 1};
       }},
  };
  // The unchanged problem must have no faults; otherwise a fault found below might not come from
  // the change.
  EXPECT_TRUE(
      input::find_problem_faults(example_problem(), reports::equally_spaced_line_bytes).empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new copy for each case, so changes don't add up.
    problem::Problem p = example_problem();
    c.change(p);
    const std::vector<std::string> faults =
        input::find_problem_faults(p, reports::equally_spaced_line_bytes);
    // Looks for the line among the faults instead of comparing the whole list, as one change may
    // lead to more than one fault.
    EXPECT_TRUE(contains(faults, c.fault)) << joined(faults);
  }
}

// What the problem may hold although it looks odd.
TEST(Validation, AllowedOddities) {
  problem::Problem p = example_problem();
  p.time(1)(2) = 1;  // equal times: an interval of length 0
  p.time(1)(1) = 0;  // at the initial time
  // rel_tol is still 1e-6, so one tolerance is positive and the fault for both being 0 doesn't
  // apply.
  p.abs_tol = 0;     // pure relative tolerance
  // Three parameters against four measured values, just inside the rule that there must be more
  // values than parameters.
  p.num_parms = 3;   // self-reaction, a repeated pair, a rate constant of 0
  p.reactant = {1, 2, 1};
  p.product = {2, 2, 2};
  p.parameter = {0.5, 0.1, 0};
  // The streamed text is evaluated when the check fails and not otherwise, so the second call
  // costs nothing in a passing run.
  EXPECT_TRUE(input::find_problem_faults(p, reports::equally_spaced_line_bytes).empty())
      << joined(input::find_problem_faults(p, reports::equally_spaced_line_bytes));
}

// Values near the ends of the double range used to give exit status 0 with
// wrong rate constants (around 1e154 and 1e-150) or "-nan" in the results file.
TEST(Validation, MagnitudesOfMeasuredValuesAndInitialConcentrations) {
  struct Case {
    const char* name;
    std::function<void(problem::Problem&)> change;
    const char* fault;  // nullptr: allowed
  };
  const Case cases[] = {
      {"huge measured value", [](auto& p) { p.yexp(1)(2, 1) = 1e154; },
       "yexp[1][2][1] = 1e+154 is outside the magnitudes 1e-100 .. 1e+100 that the fit can "
       "handle: rescale the units of the data"},
      {"tiny negative measured value", [](auto& p) { p.yexp(1)(4, 1) = -1e-150; },
       "yexp[1][4][1] = -1e-150 is outside the magnitudes 1e-100 .. 1e+100 that the fit can "
       "handle: rescale the units of the data"},
      {"huge initial concentration", [](auto& p) { p.init_vals(1, 1) = 2e100; },
       "init_vals[1][1] = 2e+100 is outside the magnitudes 1e-100 .. 1e+100 that the fit can "
       "handle: rescale the units of the data"},
      {"bounds themselves",
       [](auto& p) {
         // Both limits belong to the allowed range, and the sign doesn't matter: -1e-100 has the
         // magnitude 1e-100.
         p.yexp(1)(1, 1) = 1e100;
         p.yexp(1)(2, 1) = -1e-100;
         p.init_vals(1, 1) = 1e-100;
       },
       nullptr},
      {"zeros",
       [](auto& p) {
         // Zero is below 1e-100 but is allowed, with either sign, since a concentration of 0 is
         // ordinary data.
         p.yexp(1)(1, 1) = 0;
         p.init_vals(1, 1) = -0.0;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    problem::Problem p = example_problem();
    c.change(p);
    const std::vector<std::string> faults =
        input::find_problem_faults(p, reports::equally_spaced_line_bytes);
    // An allowed case demands an empty list, which is stricter than the search for one line in the
    // other branch.
    if (c.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << joined(faults);
    } else {
      EXPECT_TRUE(contains(faults, c.fault)) << joined(faults);
    }
  }
}

TEST(Validation, StoredSolutionsBeyondTheMemoryBound) {
  // The counts are raised without enlarging the vectors, so this record isn't a valid problem.
  // That is enough here, since the estimate is made from the counts and the test looks for one
  // line.
  problem::Problem p = example_problem();
  p.num_eqns = 1000;
  p.num_parms = 1000;
  p.num_pts(1) = 300;
  // 300 points x 1000·1002 entries x 8 bytes = 2404800000 bytes = 2.2396 GiB.
  EXPECT_TRUE(contains(input::find_problem_faults(p, reports::equally_spaced_line_bytes),
                       "the stored solutions of one integration need 2.24 GiB (300 points x "
                       "1002000 state entries), more than the limit of 2 GiB"));
  // 260 x 1002000 x 8 = 2084160000, just under 2 GiB = 2147483648 bytes.
  p.num_pts(1) = 260;  // 2084160000 bytes, within the bound
  // Other faults may remain because the vectors don't fit the counts, so the test asks that none
  // speaks of stored solutions and not that the list is empty.
  for (const std::string& fault :
       input::find_problem_faults(p, reports::equally_spaced_line_bytes)) {
    EXPECT_EQ(fault.find("stored solutions"), std::string::npos) << fault;
  }
}

TEST(Validation, EquallySpacedOutputAndModelMatricesBeyondTheMemoryBound) {
  problem::Problem p = example_problem();
  // This count still fits a 32-bit int, but the 10^11 bytes it leads to don't, so the size has to
  // be worked out in a wider type.
  p.num_out_points = 2000000000;
  // 1 x 2000000000 points x (2 x 8 bytes + 20 + 14 bytes of report) = 93.13 GiB.
  EXPECT_TRUE(contains(input::find_problem_faults(p, reports::equally_spaced_line_bytes),
                       "the equally spaced output needs 93.13 GiB (1 experiments x 2000000000 "
                       "points, solutions and report), more than the limit of 2 GiB"))
      << joined(input::find_problem_faults(p, reports::equally_spaced_line_bytes));
  // 40000000 points x 50 bytes = 2000000000 bytes.
  p.num_out_points = 40000000;  // 1.86 GiB, within the bound
  for (const std::string& fault :
       input::find_problem_faults(p, reports::equally_spaced_line_bytes)) {
    EXPECT_EQ(fault.find("equally spaced"), std::string::npos) << fault;
  }

  // Starts again from the example, so the output count set above plays no part in the matrix
  // check.
  p = example_problem();
  p.num_eqns = 20000;
  // (2·N² + 2·N·P + 2·P²) x 8 bytes with N = 20000, P = 1: 5.96 GiB.
  EXPECT_TRUE(contains(input::find_problem_faults(p, reports::equally_spaced_line_bytes),
                       "the model's derivative matrices for 20000 components and 1 reactions "
                       "need 5.961 GiB, more than the limit of 2 GiB"))
      << joined(input::find_problem_faults(p, reports::equally_spaced_line_bytes));
  // The N² term dominates, so half the components need about a quarter of the memory: 1600160016
  // bytes.
  p.num_eqns = 10000;  // 1.49 GiB, within the bound
  for (const std::string& fault :
       input::find_problem_faults(p, reports::equally_spaced_line_bytes)) {
    EXPECT_EQ(fault.find("derivative matrices"), std::string::npos) << fault;
  }
}

TEST(Validation, ReportsEveryFaultInOneError) {
  testing_support::ScopedTempDir dir;
  testing_support::ConsoleCapture console("");
  problem::Problem p = example_problem();
  // Two faults in unrelated fields: a check that stopped at the first would leave the second line
  // out of the text below.
  p.h_init = 0;
  p.reactant(1) = 5;
  // EXPECT_EXIT runs the call in a child process, so its exit doesn't end the test program. The
  // empty pattern accepts whatever is on stderr; the text is checked through the error file, which
  // outlives the child.
  EXPECT_EXIT(testing_support::exit_as_entry_point(
                  [&] { input::validate_problem(p, reports::equally_spaced_line_bytes); }),
              ::testing::ExitedWithCode(1), "");
  // Compares the whole file, so the heading, the indent of two spaces and the order of the faults
  // are fixed as well.
  EXPECT_EQ(testing_support::read_file(platform::kErrorFileName),
            "the problem in data file data.txt cannot be estimated:\n"
            "  h_init must be positive, found 0\n"
            "  reactant[1] = 5 is not a component index from 1 to 2\n");
}

}  // namespace
