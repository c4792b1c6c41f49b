// Exact integration of the linear first-order systems: the rate equations,
// their variational system and the quasilinearization system, propagated
// between output times by functions of the N×N rate matrix (its
// eigen-decomposition, or a matrix exponential where that is ill-conditioned).
#pragma once

#include <atomic>

#include "math/one_based.h"
#include "math/tables.h"
#include "model/model.h"
#include "odeverc/system_kind.h"

namespace odeverc {

// A first-order network as the exact method sees it. Reaction j adds
// C_j = b_j·e_rᵀ (r = reactant(j)) to the coupling of the sensitivities:
// ∂f/∂k_j = b_j·y_r.
struct LinearNetwork {
  math::Matrix rate_matrix;  // A (N × N), A(i, l) = ∂f_i/∂y_l (row = equation)
  math::IntVector reactant;  // r_j (1 when b_j = 0: the reaction changes nothing)
  math::Matrix coupling;     // N × P, column j = b_j
};

// Reads A and the couplings through the two analytic derivative routines:
// A = pdYdtpY at the rate constants, b_j = column j of pdYdtpk at y = (1, ..., 1)
// and r_j from the same column at y = (1, 2, ..., N). rhs and the network of
// the reactions are handed on to them.
LinearNetwork linear_network(model::Handle pdYdtpY_statements,
                             model::Handle pdYdtpk_statements,
                             model::Handle rhs,
                             const problem::Network& reactions,
                             const math::Vector& parameter);

// How one set of rate constants is propagated.
enum class ExactPath {
  kAutomatic,          // the eigen-decomposition unless its conditioning says otherwise
  kEigen,              // always the eigen-decomposition (tests)
  kExponential,        // always the Padé matrix exponentials (tests, the fallback)
  kNonNegativeMatrix,  // always the shifted exponentials' step matrices (tests)
  kNonNegativeSeries,  // always the shifted series on the state (tests)
};

// The decision for one rate matrix: the 1-norm condition number of the
// eigenvector matrix V (inf when the decomposition failed), the smallest
// distance between two eigenvalues relative to the larger of the two, and
// whether the exponential fallback is taken (cond > kMaxEigenvectorCondition).
struct ExactConditioning {
  double cond = 0.0;
  double min_relative_gap = 0.0;
  bool fallback = false;
};
inline constexpr double kMaxEigenvectorCondition = 1e5;
ExactConditioning exact_conditioning(const math::Matrix& rate_matrix);

// Integrations done by integrate_exact since start-up, and how many of them
// did not keep the eigen-decomposition: by Padé exponentials (ill-conditioned
// eigenvectors and a negative rate constant or initial value), or by the
// exponentials of the shifted rate matrix, which are accurate relative to
// each value (odeverc/nonnegative.h), either for ill-conditioned eigenvectors
// or because the eigen path's concentrations came out negative, not finite or
// below its rounding error. Written by integrate_exact only, from any thread
// (the searches of several starts and of the profile limits run in threads of
// their own), so the counters are atomic: the totals of a run are then the
// same whatever the number of threads.
struct ExactCounts {
  long integrations = 0;
  long fallbacks = 0;
  long shifted_ill_conditioned = 0;
  long shifted_lost = 0;
};
struct ExactTally {
  std::atomic<long> integrations{0};
  std::atomic<long> fallbacks{0};
  std::atomic<long> shifted_ill_conditioned{0};
  std::atomic<long> shifted_lost{0};
  ExactCounts counts() const {
    return {integrations.load(), fallbacks.load(), shifted_ill_conditioned.load(),
            shifted_lost.load()};
  }
};
extern ExactTally exact_tally;

// integrate_experiments for the exact method: the same system kinds, state
// layouts, output times and result shapes (see the derivation in exact.cpp).
// A state that overflows (a negative rate constant over a long interval) ends
// the run with a message naming the experiment, the time and the cause (the
// lowest-numbered experiment when several overflow). Large problems share their
// experiments among at most `threads` threads (0: platform::arithmetic_thread_limit());
// the solutions have the same bits whatever the number.
// The measured values the integrated states are fitted to, where the caller
// knows them (the problem's own experiments at their measurement times): the
// eigen path's concentrations then count as lost only where the path's
// rounding error exceeds kMeasuredRelError of a nonzero measured value of
// theirs (pass 1 weights each value by 1/y²); otherwise wherever one is
// negative, not finite, or has that error above kMeasuredRelError of itself.
// yexp(e)(k, l) is component
// meas_vars(l) at point k of experiment e.
struct ExactMeasured {
  const math::IntVector* meas_vars = nullptr;
  const math::MeasTable* yexp = nullptr;
};
inline constexpr double kMeasuredRelError = 1e-5;

Solutions integrate_exact(SystemKind system_kind,
                          const LinearNetwork& network,
                          int num_exps,
                          const math::Matrix& init_vals,
                          const math::IntVector& num_pts,
                          const math::Vector& ti,
                          const math::TimeTable& time,
                          int num_out_points,
                          ExactPath path = ExactPath::kAutomatic,
                          int threads = 0,
                          const ExactMeasured& measured = {});

}  // namespace odeverc
