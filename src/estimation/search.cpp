// The one search loop, the normal equations' step kind and the fan-out of
// the events to the listeners.
#include "estimation/search.h"

#include <cmath>
#include <utility>

#include "LUdcmp/lu.h"
#include "estimation/normal.h"
#include "estimation/pass_record.h"
#include "platform/fatal.h"
#include "platform/format.h"

namespace estimation {

namespace {

// A full step of a search leaves the rate constants as they are; one that is
// inf or nan would poison every later integration, so the run ends here,
// before the iteration's event (whose group in the results file would show it).
void check_finite(const math::Vector& parameter, const char* search, int pass, int iteration) {
  for (int k = 1; k <= parameter.size(); ++k) {
    if (std::isfinite(parameter(k))) continue;
    // A search outside the driver's passes has no pass number, so the message leaves it out.
    if (pass == kNoPass) {
      platform::fatal_error(platform::strprintf(
          "%s search, iteration %d: rate constant %d became %g (not finite); the search diverged",
          search, iteration, k, parameter(k)));
    }
    platform::fatal_error(platform::strprintf(
        "%s search, pass %d, iteration %d: rate constant %d became %g (not finite); "
        "the search diverged",
        search, pass, iteration, k, parameter(k)));
  }
}

odeverc::Solutions integrate_in(const problem::Problem& p,
                                const Stage* stage,
                                problem::Method method,
                                odeverc::SystemKind system_kind,
                                bool measured_guide) {
  if (stage == nullptr) return integrate_problem(p, method, system_kind, measured_guide);
  // The context must be a named local: it then lasts until the integration has returned or thrown,
  // and is gone before anything else runs.
  const StageContext context(*stage);
  return integrate_problem(p, method, system_kind, measured_guide);
}

math::Vector solve_in(const Stage* stage, int n, const math::Matrix& a, const math::Vector& b) {
  // Without a stage the same solve runs with no context around it, so the numbers do not depend on
  // whether frames are used.
  if (stage == nullptr) return LUdcmp::solve_linear(n, a, b);
  const StageContext context(*stage);
  return LUdcmp::solve_linear(n, a, b);
}

}  // namespace

// damped_ is built from the member criterion_, and members are initialised in the order of their
// declaration, so criterion_ has to be declared before damped_.
NormalEquationsStep::NormalEquationsStep(NormalKind kind,
                                         const problem::Problem& p,
                                         problem::Method method,
                                         bool robust,
                                         int fixed,
                                         bool measured_guide,
                                         NormalProgress* progress)
    : kind_(kind),
      method_(method),
      robust_(robust),
      measured_guide_(measured_guide),
      fixed_(fixed),
      criterion_(kind == NormalKind::newton_raphson ? p.conv_nr : p.conv_ql),
      progress_(progress),
      damped_(method, fixed, criterion_, measured_guide) {}

const char* NormalEquationsStep::name() const {
  return kind_ == NormalKind::newton_raphson ? kNewtonRaphsonName : kQuasilinearizationName;
}

int NormalEquationsStep::max_iterations() const {
  return kind_ == NormalKind::newton_raphson ? kMaxNrIterations : kMaxQlIterations;
}

// Integrates at p.parameter, forms the residual factors and from them the normal equations, then
// solves for an update. p is only read: run_search writes the new constants. A null stages means
// no stage contexts, and a null ssr means the sum of squares is not wanted.
StepOutcome NormalEquationsStep::take(const problem::Problem& p,
                                      const IterationStages* stages,
                                      double* ssr) {
  const bool nr = kind_ == NormalKind::newton_raphson;
  // The two kinds of step linearise differently, so each needs its own extended system; the normal
  // equations below must be built with the same kind as these solutions.
  const odeverc::Solutions solutions = integrate_in(
      p, stages != nullptr ? &stages->integrating : nullptr, method_,
      nr ? odeverc::kVariationalSystem : odeverc::kQuasilinearizationSystem, measured_guide_);
  // The sum of squares the iteration starts from, when wanted, from the
  // squares of the residual factors.
  math::MeasTable factors =
      residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars, ssr);
  // The right-hand side and the matrix, from one set of log factors.
  NormalEquations equations =
      normal_equations(kind_, p.num_eqns, p.num_parms, p.num_exps, p.num_meas, p.num_pts,
                       p.meas_vars, p.wf, factors, p.yexp, solutions, progress_);
  // The factors are moved out only after normal_equations has read them; the local table must not
  // be used from here on.
  last_factors_ = std::move(factors);
  math::Vector& b = equations.b;
  math::Matrix& a = equations.a;
  // The damped search receives the equations unpinned, since it pins the held constant on its own
  // copies. It returns before the pinning below, which serves the plain solve alone.
  if (robust_) return damped_.step(p, kind_, a, b, solutions);
  // Newton-Raphson solves for the change and quasilinearization for the new value. To hold a
  // constant at 0.5, the first therefore pins its unknown to 0 and the second to 0.5.
  if (fixed_ > 0) pin_constant(a, b, fixed_, nr ? 0.0 : p.parameter(fixed_));
  const math::Vector x =
      solve_in(stages != nullptr ? &stages->solving : nullptr, p.num_parms, a, b);
  // Only the update is given, so the kind keeps its default kPlain with no damping and no trials.
  // The convergence test in run_search needs that kind.
  return StepOutcome{nr ? newton_raphson_update(p.parameter, x)
                        : quasilinearization_update(p.parameter, x)};
}

// Only the pointer is kept: the listener must not be null and has to outlive its use here. Events
// reach the listeners in the order they were added.
void SearchListeners::add(SearchListener* listener) { listeners_.push_back(listener); }

// One interested listener is enough. With no listeners the answer is false, so the quiet searches
// do not ask for the sum of squares.
bool SearchListeners::wants_ssr() const {
  for (const SearchListener* l : listeners_) {
    if (l->wants_ssr()) return true;
  }
  return false;
}

// This and the methods below are const because the list does not change, though the listeners may
// change their own state. An exception from one listener keeps the event from those after it.
void SearchListeners::run_started(const RunStarted& event) const {
  for (SearchListener* l : listeners_) l->run_started(event);
}

void SearchListeners::initial_integration(const InitialIntegration& event) const {
  for (SearchListener* l : listeners_) l->initial_integration(event);
}

void SearchListeners::start_chosen(const StartChosen& event) const {
  for (SearchListener* l : listeners_) l->start_chosen(event);
}

void SearchListeners::pass_started(const PassStarted& event) const {
  for (SearchListener* l : listeners_) l->pass_started(event);
}

void SearchListeners::search_started(const SearchStarted& event) const {
  for (SearchListener* l : listeners_) l->search_started(event);
}

void SearchListeners::iteration_done(const IterationDone& event) const {
  for (SearchListener* l : listeners_) l->iteration_done(event);
}

void SearchListeners::search_done(const SearchDone& event) const {
  for (SearchListener* l : listeners_) l->search_done(event);
}

void SearchListeners::pass_statistics(const PassStatistics& event) const {
  for (SearchListener* l : listeners_) l->pass_statistics(event);
}

void SearchListeners::pass_done(const PassDone& event) const {
  for (SearchListener* l : listeners_) l->pass_done(event);
}

void SearchListeners::fit_options_done(const FitOptionsDone& event) const {
  for (SearchListener* l : listeners_) l->fit_options_done(event);
}

void SearchListeners::run_done(const RunDone& event) const {
  for (SearchListener* l : listeners_) l->run_done(event);
}

// Repeats take, write the constants, test, report, until the step converges, the iteration limit
// is reached or no step can be found. p.parameter holds the latest constants throughout, so p is
// left changed even when the search does not converge.
SearchResult run_search(problem::Problem& p,
                        SearchStep& step,
                        int pass,
                        const SearchListeners& listeners,
                        const math::Vector* initial_estimates) {
  const char* name = step.name();
  const int max_iterations = step.max_iterations();
  const double criterion = step.criterion();
  // Asked once, so a listener's answer at the start holds for the whole search.
  const bool wants_ssr = listeners.wants_ssr();
  listeners.search_started(SearchStarted{pass, name});
  SearchResult r;
  // The stages point at r.iterations and p instead of copying them, so they follow the loop. While
  // a step is being taken the count is that of finished iterations, 0 during the first.
  const IterationStages stages{
      Stage{StageKind::search_integration, pass, name, &r.iterations, &p, initial_estimates},
      Stage{StageKind::normal_equations, pass, name, &r.iterations, &p, initial_estimates}};
  const IterationStages* frames = pass == kNoPass ? nullptr : &stages;
  double last_ssr = 0.0;
  while (!r.converged && r.iterations < max_iterations) {
    double ssr = 0.0;
    const StepOutcome outcome = step.take(p, frames, wants_ssr ? &ssr : nullptr);
    const ParameterUpdate& update = outcome.update;
    // The constants are written before the fractional changes are taken, so these are relative to
    // the new values, as in DampedSearch's own test of a plain step.
    p.parameter = update.parameter;
    const math::Vector frac = frac_change(update.delta, p.parameter);
    // Small changes alone are not enough. A damped step can be short merely because the damping is
    // large, and a step of kind kNone leaves the constants as they were, which would look like
    // convergence.
    r.converged = search_converged(frac, criterion) && outcome.kind == StepKind::kPlain;
    // Counted before the check and the event, so both number the first iteration 1.
    r.iterations = r.iterations + 1;
    check_finite(p.parameter, name, pass, r.iterations);
    // This sum belongs to the constants the iteration started from, so the value in SearchDone is
    // one update behind p.parameter. It stays 0 when no listener wants it.
    last_ssr = ssr;
    listeners.iteration_done(
        IterationDone{pass, name, r.iterations, ssr, largest_change(frac), &outcome, &p.parameter});
    // Leaves only after the event, so listeners also see the iteration that found no step.
    // converged is false here, because that kind is excluded above.
    if (outcome.kind == StepKind::kNone) break;
  }
  // Sent however the loop ended, so a listener has to read converged to tell success from a search
  // that stopped or ran out of iterations. A fatal error in the loop does not get this far.
  listeners.search_done(SearchDone{pass, name, r.converged, r.iterations, last_ssr});
  return r;
}

}  // namespace estimation
