// Results-file blocks of the damped search, the multi-start and the profiles.
#include "reports/robust_reports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/format.h"

namespace reports {

namespace {

// Order of the table: finished starts by sum of squares, then failed ones,
// the start number breaking ties.
bool ranks_before(const StartRow& a, const StartRow& b) {
  if (a.failed != b.failed) return !a.failed;
  if (!a.failed && a.ssr != b.ssr) return a.ssr < b.ssr;
  return a.start < b.start;
}

std::string limit_cell(double value, const std::string& status) {
  if (status == "found") return platform::strprintf("%15g", value);
  if (status == "fit failed") return platform::strprintf("%15s", "fit failed");
  return platform::strprintf("%15s", "none");
}

std::string limit_note(int k, const char* side, double value, const std::string& status) {
  if (status == "found") return "";
  if (status == "fit failed") {
    return platform::strprintf("k[%d]: a re-fit failed %s %g, before the threshold: no %s limit\n",
                               k, side, value, std::string(side) == "below" ? "lower" : "upper");
  }
  return platform::strprintf(
      "k[%d]: the sum of squares stays below the threshold %s %g (the bound): not identifiable "
      "%s\n",
      k, std::string(side) == "below" ? "down to" : "up to", value, side);
}

}  // namespace

std::string search_step_text(SearchStep step, double lambda, int trials) {
  switch (step) {
    case SearchStep::kPlain:
      return "step: plain\n";
    case SearchStep::kDamped:
      return platform::strprintf(
          "step: damped (Levenberg-Marquardt in ln k, lambda= %g, %d trial point%s)\n", lambda,
          trials, trials == 1 ? "" : "s");
    case SearchStep::kNone:
      break;
  }
  return platform::strprintf(
      "step: none (no damped step reduced the objective in %d trial points; the search stops)\n",
      trials);
}

std::string multistart_choice_text(int best_start,
                                   int total,
                                   bool run_alone,
                                   unsigned seed,
                                   double spread,
                                   const std::vector<double>& initial) {
  if (best_start == 0) {
    return "\nMulti-start: every start failed its fit; the searches below begin at the estimates "
           "of the data file\n";
  }
  std::string text = run_alone ? platform::strprintf(
                                     "\nMulti-start: start %d of %d (seed %u, spread %g) alone; "
                                     "the searches below begin at its initial estimates:\n",
                                     best_start, total, seed, spread)
                               : platform::strprintf(
                                     "\nMulti-start: start %d of %d gave the smallest sum of "
                                     "squares; the searches below begin at its initial "
                                     "estimates:\n",
                                     best_start, total);
  for (std::size_t k = 0; k < initial.size(); ++k) {
    text += platform::strprintf("k[%zu]= %g\n", k + 1, initial[k]);
  }
  return text;
}

std::string multistart_text(const std::vector<StartRow>& starts,
                            unsigned seed,
                            double spread,
                            int best_start) {
  std::string text = platform::strprintf(
      "\nMulti-start: %zu start%s drawn log-uniformly within a factor %g of the initial "
      "estimates, seed %u (start 1: the estimates of the data file)\n",
      starts.size(), starts.size() == 1 ? "" : "s", spread, seed);
  const StartRow* best = nullptr;
  for (const StartRow& s : starts) {
    if (s.start == best_start) best = &s;
  }
  if (best == nullptr) {
    text += "No start finished its fit.\n";
  } else {
    int same = 0;
    for (const StartRow& s : starts) {
      if (!s.failed && std::fabs(s.ssr - best->ssr) <= kSameMinimum * std::fabs(best->ssr)) ++same;
    }
    text += platform::strprintf(
        "The final results above are those of start %d; %d of %zu starts reached its sum of "
        "squares (within %g relative)\n",
        best_start, same, starts.size(), kSameMinimum);
  }
  std::vector<StartRow> sorted = starts;
  std::stable_sort(sorted.begin(), sorted.end(), ranks_before);
  std::size_t width = 0;
  for (const StartRow& s : sorted) width = std::max(width, s.estimate.size());
  text += " start  converged    sum of squares";
  for (std::size_t k = 1; k <= width; ++k)
    text += platform::strprintf("%13s", platform::strprintf("k[%zu]", k).c_str());
  text += "\n";
  for (const StartRow& s : sorted) {
    if (s.failed) {
      text += platform::strprintf("%6d     failed  %s\n", s.start, s.message.c_str());
      continue;
    }
    text += platform::strprintf("%6d  %9s  %16.10g", s.start, s.converged ? "yes" : "no", s.ssr);
    for (const double k : s.estimate) text += platform::strprintf(" %12g", k);
    text += "\n";
  }
  return text;
}

std::string profile_text(const std::vector<ProfileRow>& rows,
                         double ssr_min,
                         double threshold,
                         int dof,
                         const std::vector<double>& eigenvalues,
                         double condition,
                         double near_singular) {
  std::string text = platform::strprintf(
      "\nProfile-likelihood 95%% limits: each rate constant held on a grid in ln k while the "
      "others are re-fitted,\nup to a factor 1000 either way; a limit is where the sum of squares "
      "crosses\n%g = %g x (1 + F(1,%d;0.95)/%d)\n",
      threshold, ssr_min, dof, dof);
  text += "   k      parameter   linear lower   linear upper  profile lower  profile upper\n";
  std::string notes;
  for (const ProfileRow& r : rows) {
    text += platform::strprintf("%4d %14g %14g %14g", r.reaction, r.estimate, r.linear_lower,
                                r.linear_upper);
    text += limit_cell(r.lower, r.lower_status) + limit_cell(r.upper, r.upper_status) + "\n";
    notes += limit_note(r.reaction, "below", r.lower, r.lower_status);
    notes += limit_note(r.reaction, "above", r.upper, r.upper_status);
  }
  text += notes;
  text += "\nEigenvalues of the normal matrix in ln k (k[i] A[i][j] k[j]), ascending:\n";
  for (const double e : eigenvalues) text += platform::strprintf(" %12g", e);
  text += platform::strprintf("\nCondition number: %g\n", condition);
  if (!(condition <= near_singular)) {
    text += platform::strprintf(
        "The normal matrix is near-singular (condition number above %g): some combination of the "
        "rate constants is not determined by the data.\n",
        near_singular);
  }
  return text;
}

}  // namespace reports
