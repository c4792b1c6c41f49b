// Seeded multi-start: starts drawn log-uniformly around the initial
// estimates, each fitted fully on its own copy of the problem, on the
// threads of the worker pool (platform::for_each_index) with the console
// muted. A start's values depend only on the seed and its index, and each
// result is stored at its index, so the table does not depend on the
// number of threads or on the order in which starts finish.
#pragma once

#include <string>
#include <vector>

#include "estimation/fit_options.h"
#include "math/one_based.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace estimation {

// Start `index` (1-based): index 1 is `initial` itself; every other one has
// k_j = initial(j) · exp((2u - 1) · ln spread), u uniform in [0, 1) from a
// 64-bit Mersenne Twister seeded with the sequence (seed, index).
math::Vector draw_start(const math::Vector& initial, unsigned seed, double spread, int index);

struct StartResult {
  int index = 0;
  math::Vector initial;    // where the start began
  math::Vector parameter;  // final constants (the initial ones when it failed)
  double ssr = 0.0;        // final unweighted sum of squares; NaN when failed
  bool converged = false;  // both searches of the second pass
  bool failed = false;     // the fit ended in an error
  std::string message;     // that error
};

// Fits the starts of `options` (every start 1 .. starts, or only
// start_index) with both passes on copies of `base`, which is only read.
// Never ends the run: a start that fails is marked so.
std::vector<StartResult> run_starts(const problem::Problem& base,
                                    problem::Method method,
                                    const FitOptions& options);

// The position (0-based) of the best start: the first, in start order, whose
// sum of squares is within reports::kSameMinimum (relative) of the smallest
// among the converged starts, else among those that did not fail (so the
// data file's own start wins when it reaches the minimum); -1 when every
// start failed.
int best_start(const std::vector<StartResult>& results);

}  // namespace estimation
