// Results-file blocks of the fit options: the step a damped search took in
// an iteration, the multi-start table and the profile-limits block.
#pragma once

#include <string>
#include <vector>

#include "reports/fit_record.h"

namespace reports {

// The step an iteration of a search took when damped steps are on.
enum class SearchStep {
  kPlain,   // the search's own step
  kDamped,  // a Levenberg-Marquardt step in ln k
  kNone,    // no damped step reduced the objective: the search stops
};

// One line for the iteration's group: "step: plain", "step: damped (...)"
// with the damping and the trial points, or "step: none (...)".
std::string search_step_text(SearchStep step, double lambda, int trials);

// Relative difference of sums of squares within which two starts count as
// reaching the same minimum.
inline constexpr double kSameMinimum = 1e-6;

// The note before pass 1 of a multi-start run: the start the searches begin
// at, either the one of smallest sum of squares or the one run alone (a
// chosen start index, shown with seed and spread), and its initial estimates
// k[1] ... in %g; best_start 0 says that every start failed and the searches
// begin at the data file's estimates (total, seed, spread and initial are
// then not shown). total is the number of starts.
std::string multistart_choice_text(int best_start,
                                   int total,
                                   bool run_alone,
                                   unsigned seed,
                                   double spread,
                                   const std::vector<double>& initial);

// The multi-start table: a heading with the count, spread and seed, the start
// whose results are the final ones, how many starts reached its sum of
// squares (within kSameMinimum), then one row per start sorted by sum of
// squares (failed starts last, each with its message): start, converged,
// sum of squares, final constants.
std::string multistart_text(const std::vector<StartRow>& starts,
                            unsigned seed,
                            double spread,
                            int best_start);

// The profile-limits block: threshold, one row per constant with the
// estimate, the linearised and the profile limits, a note for every limit
// not found, then the eigenvalues and condition number of the normal matrix
// in ln k and a note when it is near-singular (condition above near_singular).
std::string profile_text(const std::vector<ProfileRow>& rows,
                         double ssr_min,
                         double threshold,
                         int dof,
                         const std::vector<double>& eigenvalues,
                         double condition,
                         double near_singular);

}  // namespace reports
