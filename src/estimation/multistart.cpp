// Seeded multi-start on the worker pool.
#include "estimation/multistart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <random>

#include "estimation/robust.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/thread_pool.h"
#include "reports/robust_reports.h"

namespace estimation {

namespace {

// 2^-53: a 53-bit integer times this is uniform in [0, 1).
constexpr double kTwoToMinus53 = 1.1102230246251565e-16;

}  // namespace

math::Vector draw_start(const math::Vector& initial, unsigned seed, double spread, int index) {
  if (index <= 1) return initial;
  // The generator is seeded afresh from seed and index, so start 5 fitted alone has the same
  // constants as start 5 of 8.
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(index)};
  std::mt19937_64 generator(sequence);
  const double log_spread = std::log(spread);
  math::Vector start(initial.size());
  for (int j = 1; j <= initial.size(); ++j) {
    // Dropping 11 of the 64 bits leaves a 53-bit integer, which a double holds exactly, so u
    // cannot round up to 1.
    const double u = static_cast<double>(generator() >> 11) * kTwoToMinus53;
    // With spread 10, u = 0 gives a tenth of the estimate, u = 0.5 the estimate itself and u =
    // 0.75 about 3.16 times it. The factor is positive, so the sign is kept and a zero estimate
    // stays zero.
    start(j) = initial(j) * std::exp((2.0 * u - 1.0) * log_spread);
  }
  return start;
}

std::vector<StartResult> run_starts(const problem::Problem& base,
                                    problem::Method method,
                                    const FitOptions& options) {
  const int total = std::max(1, options.starts);
  const int first = options.start_index > 0 ? options.start_index : 1;
  // With starts 8 and start_index 3 there is one result, and first = 3 gives it index 3.
  const int count = options.start_index > 0 ? 1 : total;
  // Sized before the threads start: each job writes its own element, so no lock is needed and no
  // reference moves.
  std::vector<StartResult> results(static_cast<std::size_t>(count));
  auto fit_start = [&](int index) {
    const platform::ConsoleMute mute;
    const int i = index + 1;
    StartResult& r = results[static_cast<std::size_t>(i - 1)];
    r.index = first + i - 1;
    r.initial = draw_start(base.parameter, options.seed, options.spread, r.index);
    // Set before the fit, so that a start that throws keeps its initial constants and a NaN sum.
    r.parameter = r.initial;
    r.ssr = std::nan("");
    try {
      problem::Problem copy = base;
      copy.parameter = r.initial;
      const FitOutcome fit = quiet_fit(copy, method, options.robust);
      r.parameter = fit.parameter;
      r.ssr = fit.ssr;
      r.converged = fit.converged;
    } catch (const platform::Error& e) {
      r.failed = true;
      r.message = e.what();
    } catch (const std::bad_alloc&) {
      r.failed = true;
      r.message = "out of memory";
    }
  };
  platform::for_each_index(count, options.threads, fit_start);
  return results;
}

int best_start(const std::vector<StartResult>& results) {
  // The second round, which admits starts that did not converge, is reached only when the first
  // finds no candidate.
  for (const bool need_converged : {true, false}) {
    double smallest = std::numeric_limits<double>::infinity();
    for (const StartResult& r : results) {
      if (r.failed || !std::isfinite(r.ssr) || (need_converged && !r.converged)) continue;
      smallest = std::min(smallest, r.ssr);
    }
    if (!std::isfinite(smallest)) continue;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const StartResult& r = results[i];
      if (r.failed || !std::isfinite(r.ssr) || (need_converged && !r.converged)) continue;
      // The start holding the smallest sum passes with a difference of 0, even when that sum is 0,
      // so a round with a candidate does return.
      if (r.ssr - smallest <= reports::kSameMinimum * smallest) return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace estimation
