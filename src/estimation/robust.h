// Damped search steps and the two searches on a problem given by reference.
// Where the plain Newton-Raphson or quasilinearization step fails (a rate
// constant that becomes negative or not finite, an objective that grows, an
// integration that fails at the trial point), a Levenberg-Marquardt step on
// the same normal equations is taken in ln k (Marquardt 1963; the damping
// update of Nielsen 1999). The plain step is tried first at every iteration,
// so the searches come to rest at the same fixed point as the plain ones.
#pragma once

#include "estimation/normal.h"
#include "math/one_based.h"
#include "odeverc/integrate.h"
#include "problem/method.h"
#include "problem/problem.h"
#include "reports/robust_reports.h"

namespace estimation {

// One integration of every experiment of p at p.parameter to its
// measurement times, on p's network (system_kind is not kModelEquallySpaced);
// measured_guide as for DampedSearch.
odeverc::Solutions integrate_problem(const problem::Problem& p,
                                     problem::Method method,
                                     odeverc::SystemKind system_kind,
                                     bool measured_guide = false);

// The objective whose stationary point the searches seek: Σ wf · ½c²·ln(1 + r²/c²)
// with c² = 1 + y², r = y - ŷ (its gradient is -normal_rhs, its Gauss-Newton
// matrix normal_matrix; the residual factors are its reweighting).
double damped_objective(const problem::Problem& p, const odeverc::Solutions& solutions);

// plain, damped (a Levenberg-Marquardt step in ln k) or none (no damped step
// reduced the objective: the search stops there).
using StepKind = reports::SearchStep;

struct StepOutcome {
  ParameterUpdate update;
  StepKind kind = StepKind::kPlain;
  double lambda = 0.0;  // damping of an accepted damped step
  int trials = 0;       // damped trial points integrated
};

// The `fixed` of a search that holds no rate constant.
inline constexpr int kNoFixedConstant = 0;
// The measured_guide of the driver's own damped searches.
inline constexpr bool kMeasuredGuide = true;

// Row `fixed` of the system a·x = rhs becomes that of "x(fixed) = value".
void pin_constant(math::Matrix& a, math::Vector& rhs, int fixed, double value);

// The step chooser of one search; it keeps the damping from one damped
// step to the next. A plain step is taken when it keeps the constants finite
// (and positive ones positive), its trial integration succeeds and the
// objective does not grow beyond rounding; one that only raises the
// objective is also taken when no damped step lowers it (the search is then
// at its stationary point, within the integrations' errors). A step of kind
// none comes only when the plain step cannot be taken at all. `fixed` (0: none) names a rate
// constant held where it is (a profile), which no step changes.
class DampedSearch {
 public:
  static constexpr double kInitialLambda = 1e-3;
  // criterion: the search's convergence criterion; a plain step whose
  // fractional changes are within it is taken even when rounding makes the
  // objective grow (the search is then at its fixed point).
  // measured_guide: the trial integrations let the exact method judge its
  // path by p's measured values, as the driver's own integrations do
  // (odeverc::Integration); the quiet searches on copies do not.
  DampedSearch(problem::Method method, int fixed, double criterion, bool measured_guide = false)
      : method_(method), fixed_(fixed), criterion_(criterion), measured_guide_(measured_guide) {}

  // kind newton_raphson: a·δ = rhs; quasilinearization:
  // a·k_new = rhs; a, rhs as the search built them from `solutions` at
  // p.parameter. Every failure on the way (a singular system, a failing
  // integration) only rejects a trial.
  StepOutcome step(const problem::Problem& p,
                   NormalKind kind,
                   const math::Matrix& a,
                   const math::Vector& rhs,
                   const odeverc::Solutions& solutions);

 private:
  problem::Method method_;
  int fixed_;
  double criterion_;
  bool measured_guide_;
  double lambda_ = kInitialLambda;
  double nu_ = 2.0;
};

// The rest of a search: whether it converged, and its iterations.
struct SearchResult {
  bool converged = false;
  int iterations = 0;
};

// The two searches as the driver runs them on p (whose parameter they
// write, and nothing else) (run_search of search.h with a
// NormalEquationsStep), without listeners or stage frames; robust takes the
// damped steps; fixed (0: none) holds one rate constant (its row of the
// normal equations becomes the identity, so it stays). A diverging search
// ends in fatal_error naming no pass. Without robust and fixed the
// arithmetic is the driver's.
SearchResult quiet_newton_raphson(problem::Problem& p,
                                  problem::Method method,
                                  bool robust,
                                  int fixed);
SearchResult quiet_quasilinearization(problem::Problem& p, problem::Method method, bool robust);

// Both passes of the driver on p (p.parameter written, p.wf set to 1 after
// pass 1). Reads no state shared with other fits but the tables written at
// start-up, so that fits of different problems may run side by side.
struct FitOutcome {
  math::Vector parameter;
  double ssr = 0.0;        // unweighted, at the final constants
  bool converged = false;  // both searches of pass 2
  int iterations = 0;      // of all four searches
};
FitOutcome quiet_fit(problem::Problem& p, problem::Method method, bool robust);

}  // namespace estimation
