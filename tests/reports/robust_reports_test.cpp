// Exact texts of the results-file blocks of the fit options.
#include "reports/robust_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(SearchStepText, EachKindOfStep) {
  // A plain step has no damping, so neither the lambda nor the trial count is printed.
  EXPECT_EQ(reports::search_step_text(reports::SearchStep::kPlain, 0.0, 0), "step: plain\n");
  // A count of 1 takes the singular "trial point"; the next case checks the plural and a lambda
  // written with an exponent.
  EXPECT_EQ(reports::search_step_text(reports::SearchStep::kDamped, 0.001, 1),
            "step: damped (Levenberg-Marquardt in ln k, lambda= 0.001, 1 trial point)\n");
  EXPECT_EQ(reports::search_step_text(reports::SearchStep::kDamped, 2.5e-7, 3),
            "step: damped (Levenberg-Marquardt in ln k, lambda= 2.5e-07, 3 trial points)\n");
  // The lambda of 1e16 does not appear in the text: without an accepted step only the number of
  // trials is reported.
  EXPECT_EQ(reports::search_step_text(reports::SearchStep::kNone, 1e16, 60),
            "step: none (no damped step reduced the objective in 60 trial points; the search "
            "stops)\n");
}

reports::StartRow start(int index, bool converged, double ssr, std::vector<double> k) {
  reports::StartRow r;
  r.start = index;
  r.converged = converged;
  r.ssr = ssr;
  // k is empty once moved from, so initial has to be copied from r.estimate and not from k.
  r.estimate = std::move(k);
  r.initial = r.estimate;
  return r;
}

TEST(MultistartText, SortedBySumOfSquaresFailedLastWithTheBestNamed) {
  std::vector<reports::StartRow> rows{
      start(1, true, 0.0123456789012, {0.8, 0.3}),
      start(2, false, 4.5, {1e-7, 12.0}),
      start(3, true, 0.0123456789013, {0.3, 0.8}),
  };
  reports::StartRow failed;
  failed.start = 4;
  failed.failed = true;
  // NaN compares false with every number, so the sum of squares alone cannot order this row; the
  // failed flag has to put it last.
  failed.ssr = std::nan("");
  failed.message = "dverk: step size h=0 at x=1 is not a positive finite number";
  // Placed first so that the expected last place can only come from sorting. It also has no
  // estimates, so the k[1] and k[2] headings cannot be taken from the first row as passed in.
  rows.insert(rows.begin(), failed);
  // Starts 1 and 3 differ by 1e-13, about 8e-12 relative, so both count as reaching the best sum
  // (2 of 4) and print alike, though start 1 still sorts first. The failed start counts in the
  // total, and its message replaces the numeric columns.
  EXPECT_EQ(reports::multistart_text(rows, 7, 10.0, 1),
            "\nMulti-start: 4 starts drawn log-uniformly within a factor 10 of the initial "
            "estimates, seed 7 (start 1: the estimates of the data file)\n"
            "The final results above are those of start 1; 2 of 4 starts reached its sum of "
            "squares (within 1e-06 relative)\n"
            " start  converged    sum of squares         k[1]         k[2]\n"
            "     1        yes      0.0123456789          0.8          0.3\n"
            "     3        yes      0.0123456789          0.3          0.8\n"
            "     2         no               4.5        1e-07           12\n"
            "     4     failed  dverk: step size h=0 at x=1 is not a positive finite number\n");
}

TEST(MultistartText, OneStartAloneAndEveryStartFailed) {
  // The last argument is a start number, not a position: 5 names the only row. The noun after the
  // first count turns singular, while "1 of 1 starts" keeps the plural.
  EXPECT_EQ(reports::multistart_text({start(5, true, 2.0, {1.5})}, 1, 3.0, 5),
            "\nMulti-start: 1 start drawn log-uniformly within a factor 3 of the initial "
            "estimates, seed 1 (start 1: the estimates of the data file)\n"
            "The final results above are those of start 5; 1 of 1 starts reached its sum of "
            "squares (within 1e-06 relative)\n"
            " start  converged    sum of squares         k[1]\n"
            "     5        yes                 2          1.5\n");
  reports::StartRow failed;
  failed.start = 1;
  failed.failed = true;
  failed.message = "singular";
  // With no finished fit there is no best start, so 0 is passed and one sentence replaces the line
  // about the final results. No row has estimates, so the heading has no k columns.
  EXPECT_EQ(reports::multistart_text({failed}, 1, 10.0, 0),
            "\nMulti-start: 1 start drawn log-uniformly within a factor 10 of the initial "
            "estimates, seed 1 (start 1: the estimates of the data file)\n"
            "No start finished its fit.\n"
            " start  converged    sum of squares\n"
            "     1     failed  singular\n");
}

TEST(ProfileText, LimitsNotesAndSpectrum) {
  reports::ProfileRow found;
  found.reaction = 1;
  found.estimate = 0.5;
  found.linear_lower = 0.4;
  found.linear_upper = 0.6;
  found.lower = 0.41;
  found.upper = 0.63;
  found.lower_status = found.upper_status = "found";
  // Starts as a copy of the complete row, so each field that should differ is set again below.
  reports::ProfileRow open = found;
  open.reaction = 2;
  open.estimate = 0.3;
  open.linear_lower = -0.2;
  open.linear_upper = 0.8;
  // With a status other than "found", this field is not a limit but the value where the search
  // ended. Here it is the end of the grid, 0.3 / 1000, and it is printed in the note while the
  // table shows "none".
  open.lower = 0.0003;
  open.upper = 0.31;
  open.lower_status = "not identifiable";
  open.upper_status = "fit failed";
  // The threshold 3.2 is printed as given, not computed: with F(1,10;0.95) near 4.96 the formula
  // in the text would give about 2.24. The infinite condition number fits the eigenvalues 4 and 0,
  // and being above the limit of 1e10 it brings in the closing warning.
  const std::string text = reports::profile_text({found, open}, 1.5, 3.2, 10, {0.0, 4.0},
                                                 std::numeric_limits<double>::infinity(), 1e10);
  // Only k[2] gets notes, one for each side without a limit; a row found on both sides gets none.
  // The negative linear limit -0.2 is printed unchanged.
  EXPECT_EQ(text,
            "\nProfile-likelihood 95% limits: each rate constant held on a grid in ln k while "
            "the others are re-fitted,\nup to a factor 1000 either way; a limit is where the sum "
            "of squares crosses\n3.2 = 1.5 x (1 + F(1,10;0.95)/10)\n"
            "   k      parameter   linear lower   linear upper  profile lower  profile upper\n"
            "   1            0.5            0.4            0.6           0.41           0.63\n"
            "   2            0.3           -0.2            0.8           none     fit failed\n"
            "k[2]: the sum of squares stays below the threshold down to 0.0003 (the bound): not "
            "identifiable below\n"
            "k[2]: a re-fit failed above 0.31, before the threshold: no upper limit\n"
            "\nEigenvalues of the normal matrix in ln k (k[i] A[i][j] k[j]), ascending:\n"
            "            0            4\n"
            "Condition number: inf\n"
            "The normal matrix is near-singular (condition number above 1e+10): some "
            "combination of the rate constants is not determined by the data.\n");
}

}  // namespace
