// What the estimation driver is doing, as context frames of fatal-error
// messages: the integration with the initial estimates, an iteration of a
// search (pass, search, iteration), the statistics of a pass. A frame of a
// search also says when the search has diverged.
#pragma once

#include "math/one_based.h"
#include "platform/context.h"
#include "problem/problem.h"

namespace estimation {

// A rate constant more than this many times its initial estimate (in
// magnitude) means that the search has diverged (the notes say "1e10").
inline constexpr double kDivergedFactor = 1e10;

enum class StageKind {
  initial_integration,  // the integration with the initial estimates
  search_integration,   // the integrations of one search iteration
  normal_equations,     // solving the normal equations of one search iteration
  statistics,           // the integration and covariance matrix of a pass's statistics
  equally_spaced,       // the integration of a pass's equally spaced output
};

// One stage; `iteration` points at the driver's counter (the iteration under
// way is *iteration + 1), `search` is "Newton-Raphson" or "quasilinearization",
// `problem` at the problem being fitted (its rate constants and measured
// values give the notes; none without it), `initial_estimates` at the run's
// initial estimates of the rate constants, against which a diverged search is
// recognised (no divergence note without them).
struct Stage {
  StageKind kind;
  int pass = 0;
  const char* search = "";
  const int* iteration = nullptr;
  const problem::Problem* problem = nullptr;
  const math::Vector* initial_estimates = nullptr;
};

// The phrase of a stage: ", during the integrations of the Newton-Raphson
// search (pass 1, iteration 3)", " while solving the normal equations of ..."
// with their likely causes, and for the search stages the divergence note
// "; rate constant 2 has grown to 3e+15, more than 1e10 times its initial
// estimate 0.3: the search has diverged" (from the current parameter of
// stage.problem against *stage.initial_estimates).
std::string describe_stage(const Stage& stage);

// A context frame for the stage, which must outlive it.
class StageContext {
 public:
  explicit StageContext(const Stage& stage) : frame_(describe, &stage) {}

 private:
  static std::string describe(const void* stage) {
    return describe_stage(*static_cast<const Stage*>(stage));
  }
  platform::ScopedContext frame_;
};

// The divergence note alone: "" when no rate constant of `parameter` has
// grown beyond kDivergedFactor times its initial estimate (in
// `initial_estimates`) or turned negative from a positive one.
std::string divergence_note(const math::Vector& parameter, const math::Vector& initial_estimates);

}  // namespace estimation
