// Exact text of the results-file lines written around and during the
// searches: the headings of the passes and searches, each iteration's group,
// the line of a search that did not converge, and the multi-start note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/robust_reports.h"
#include "reports/search_reports.h"

namespace {

using math::Vector;

// Calls the text functions with fixed numbers and compares each returned string as a whole, so
// every space and line end counts. The functions return text and the tests share no state. The two
// searches place their empty lines differently, and changing one side alone would shift the layout
// of the results file. The pass number selects the weighting named in the headings: 1/y^2 for pass
// 1, unit weights for pass 2.
TEST(SearchHeadings, PassesAndBothSearchesOfEachPass) {
  EXPECT_EQ(reports::passes_heading_text(), "\n\nNewton-Ralphson iterative convergence procedure");
  const struct {
    int pass;
    const char* newton_raphson;
    const char* quasilinearization;
  } kCases[] = {
      {1, "Iterative convergence using wf=1/y^2\n",
       "Iterative quasilinearization convergence procedure\n"
       "Quasilinearization convergence with weighting factors=1/y^2\n"},
      {2, "Iterative convergence using wf=1\n",
       "Iterative quasilinearization convergence procedure\n"
       "Quasilinearization convergence with unit weighting factors\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pass);
    EXPECT_EQ(reports::newton_raphson_heading_text(c.pass), c.newton_raphson);
    EXPECT_EQ(reports::quasilinearization_heading_text(c.pass), c.quasilinearization);
  }
}

// Numbers keep six significant digits and are padded on the left to 12 characters after one space:
// 1234567 becomes 1.23457e+06, with one more space in front.
TEST(SearchGroups, NewtonRaphsonIterationInTwelveCharacterFields) {
  const Vector delta{-0.0123456789, 250.0};
  const Vector parameter{1e-7, 1234567.0};
  const std::string lines =
      "Output parameter search vector\n"
      "delta [1] for NR/P method=   -0.0123457 and new parm=        1e-07\n"
      "delta [2] for NR/P method=          250 and new parm=  1.23457e+06\n";
  // The group ends with an empty line in both cases; a step text goes between the parameter lines
  // and that empty line.
  EXPECT_EQ(reports::newton_raphson_group_text(delta, parameter, ""), lines + "\n");
  EXPECT_EQ(reports::newton_raphson_group_text(delta, parameter, "step: plain\n"),
            lines + "step: plain\n\n");
}

// Here the numbers are not padded, and the empty line opens the group instead of closing it, so an
// empty step text adds nothing.
TEST(SearchGroups, QuasilinearizationIterationStartsWithAnEmptyLine) {
  const Vector estimate{0.5, 123456789.0, -3e-12};
  const std::string lines =
      "\n"
      "new parameter estimate[1]= 0.5\n"
      "new parameter estimate[2]= 1.23457e+08\n"
      "new parameter estimate[3]= -3e-12\n";
  EXPECT_EQ(reports::quasilinearization_group_text(estimate, ""), lines);
  EXPECT_EQ(reports::quasilinearization_group_text(estimate, "step: plain\n"),
            lines + "step: plain\n");
}

TEST(SearchGroups, SearchesThatDidNotConverge) {
  // The Newton-Raphson message has its empty line in front, the quasilinearization one has it
  // behind.
  EXPECT_EQ(reports::newton_raphson_not_converged_text(100),
            "\nConvergence was not obtained in 100 iterations\n");
  EXPECT_EQ(reports::quasilinearization_not_converged_text(7),
            "Convergence was not obtained in 7 iterations\n\n");
}

TEST(MultistartChoiceText, BestStartChosenStartAndEveryStartFailed) {
  const std::vector<double> initial{0.8, 2.5e-5};
  // With the flag false, the seed 7 and the spread 10 are passed but do not appear in the text;
  // the next call, with true, prints both.
  EXPECT_EQ(reports::multistart_choice_text(3, 8, false, 7, 10.0, initial),
            "\nMulti-start: start 3 of 8 gave the smallest sum of squares; the searches below "
            "begin at its initial estimates:\n"
            "k[1]= 0.8\n"
            "k[2]= 2.5e-05\n");
  EXPECT_EQ(reports::multistart_choice_text(5, 8, true, 42, 3.5, initial),
            "\nMulti-start: start 5 of 8 (seed 42, spread 3.5) alone; the searches below begin "
            "at its initial estimates:\n"
            "k[1]= 0.8\n"
            "k[2]= 2.5e-05\n");
  // Start 0 means that no start succeeded, so there are no estimates to list.
  EXPECT_EQ(reports::multistart_choice_text(0, 8, false, 7, 10.0, {}),
            "\nMulti-start: every start failed its fit; the searches below begin at the "
            "estimates of the data file\n");
}

}  // namespace
