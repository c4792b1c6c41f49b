// The one search loop of the estimation (Newton-Raphson or quasilinearization,
// plain or damped steps), the events it and the driver's passes send, and
// their listeners' interface. The loop only computes: what a run shows of a
// search (the results file, the fit record, the progress display) is made by
// the listeners from the events.
#pragma once

#include <vector>

#include "estimation/normal.h"
#include "estimation/robust.h"
#include "estimation/stage.h"
#include "estimation/statistics.h"
#include "math/one_based.h"
#include "odeverc/integrate.h"
#include "problem/method.h"
#include "problem/problem.h"
#include "reports/fit_record.h"

namespace estimation {

inline constexpr int kMaxNrIterations = 100;
inline constexpr int kMaxQlIterations = 50;

// Names of the two searches, as the results file's messages, the fit record
// and the progress display give them.
inline constexpr const char* kNewtonRaphsonName = "Newton-Raphson";
inline constexpr const char* kQuasilinearizationName = "quasilinearization";

// The pass of a search outside the driver's passes (the quiet fits of the
// multi-start and the profiles): its failures name no pass and it opens no
// stage frames.
inline constexpr int kNoPass = 0;

// The stage frames of one iteration (the counter they point at is the loop's).
struct IterationStages {
  Stage integrating;
  Stage solving;
};

// The step kind of a search: how one iteration goes from the rate constants
// it starts at to the next ones.
class SearchStep {
 public:
  virtual ~SearchStep() = default;
  virtual const char* name() const = 0;
  virtual int max_iterations() const = 0;
  // The convergence criterion on the fractional changes.
  virtual double criterion() const = 0;
  // The step from p.parameter. ssr, when given, gets the sum of squares at
  // p.parameter; stages (null outside the driver's passes) are the context
  // frames of the iteration's integration and solve.
  virtual StepOutcome take(const problem::Problem& p,
                           const IterationStages* stages,
                           double* ssr) = 0;
};

// The step of the two searches from the normal equations: integrate the
// variational (Newton-Raphson) or quasilinearization system at p.parameter,
// form the normal equations from the residual factors, then take the plain
// step (solve them; `fixed` pins one constant) or let a DampedSearch choose.
class NormalEquationsStep final : public SearchStep {
 public:
  // The criterion is p's conv_nr or conv_ql as it is now. measured_guide:
  // the integrations let the exact method judge its path by p's measured
  // values (the driver's own searches; not the quiet ones on copies).
  // progress, when given, is told how far each iteration's normal equations
  // have got.
  NormalEquationsStep(NormalKind kind,
                      const problem::Problem& p,
                      problem::Method method,
                      bool robust,
                      int fixed,
                      bool measured_guide = false,
                      NormalProgress* progress = nullptr);

  const char* name() const override;
  int max_iterations() const override;
  double criterion() const override { return criterion_; }
  StepOutcome take(const problem::Problem& p, const IterationStages* stages, double* ssr) override;

  // The residual factors of the last iteration taken (the statistics of a
  // pass use those of its quasilinearization search).
  const math::MeasTable& last_factors() const { return last_factors_; }

 private:
  NormalKind kind_;
  problem::Method method_;
  bool robust_;
  bool measured_guide_;
  int fixed_;
  double criterion_;
  NormalProgress* progress_;
  DampedSearch damped_;
  math::MeasTable last_factors_;
};

// ---- Events ----

// The start of a run of the driver: the problem as read, before its first
// integration, and the integration method.
struct RunStarted {
  const problem::Problem* problem = nullptr;
  problem::Method method = problem::Method::explicit_rk;
};

// The rate equations integrated at the initial estimates.
struct InitialIntegration {
  const problem::Problem* problem = nullptr;
  const odeverc::Solutions* solutions = nullptr;
};

// The multi-start's choice, before the passes: the start they begin at
// (best_start 0: none converged, parameter empty) among `total`, one_start
// when only one start of them was asked for.
struct StartChosen {
  int best_start = 0;
  int total = 0;
  bool one_start = false;
  unsigned seed = 0;
  double spread = 0.0;
  const std::vector<double>* parameter = nullptr;
};

// What the fit options add after the final results of pass 2, told once for
// each as it is ready: the multi-start table (multistart) and then the
// profile block (profile), from `extras` (the starts, profiles and the normal
// matrix's spectrum of the fit record) with the pass's statistics.
struct FitOptionsDone {
  bool multistart = false;
  bool profile = false;
  const reports::FitRecord* extras = nullptr;
  const Statistics* statistics = nullptr;
};

// The end of a run: the method and, for the exact method, its integrations
// over the run and the reasons it left the eigen-decomposition.
struct RunDone {
  problem::Method method = problem::Method::explicit_rk;
  long integrations = 0;
  long fallbacks = 0;
  long shifted_ill_conditioned = 0;
  long shifted_lost = 0;
};

struct PassStarted {
  int pass = 0;
  const problem::Problem* problem = nullptr;  // before its searches
};

struct SearchStarted {
  int pass = 0;
  const char* search = "";
};

struct IterationDone {
  int pass = 0;
  const char* search = "";
  int iteration = 0;  // 1 for the first
  // The sum of squares the iteration started from (0 unless a listener wants it).
  double ssr = 0.0;
  double max_change = 0.0;                  // largest |fractional change| (largest_change)
  const StepOutcome* step = nullptr;        // its update (delta), kind, damping, trials
  const math::Vector* parameter = nullptr;  // the rate constants after it
};

struct SearchDone {
  int pass = 0;
  const char* search = "";
  bool converged = false;
  int iterations = 0;
  double last_ssr = 0.0;  // the ssr of the last iteration (0 for none)
};

// The final results of a pass: the statistics at the fitted constants (the
// problem's weights already those the statistics use), yv the variational
// system there.
struct PassStatistics {
  int pass = 0;
  const problem::Problem* problem = nullptr;
  const Statistics* statistics = nullptr;
  const odeverc::Solutions* yv = nullptr;
};

// The end of a pass: its final results and the equally spaced curves.
struct PassDone {
  int pass = 0;
  const problem::Problem* problem = nullptr;
  const Statistics* statistics = nullptr;
  const odeverc::Solutions* yv = nullptr;
  const odeverc::Solutions* spaced = nullptr;
};

// Told about the searches and passes of a run as they go. Every call comes
// between two iterations, never from an integration; an iteration whose
// constants are not finite ends the run before its event.
class SearchListener {
 public:
  virtual ~SearchListener() = default;
  // Whether the iterations' sums of squares are wanted (they cost a sum over
  // the residuals).
  virtual bool wants_ssr() const { return false; }
  virtual void run_started(const RunStarted& /*event*/) {}
  virtual void initial_integration(const InitialIntegration& /*event*/) {}
  virtual void start_chosen(const StartChosen& /*event*/) {}
  virtual void pass_started(const PassStarted& /*event*/) {}
  virtual void search_started(const SearchStarted& /*event*/) {}
  virtual void iteration_done(const IterationDone& /*event*/) {}
  virtual void search_done(const SearchDone& /*event*/) {}
  virtual void pass_statistics(const PassStatistics& /*event*/) {}
  virtual void pass_done(const PassDone& /*event*/) {}
  virtual void fit_options_done(const FitOptionsDone& /*event*/) {}
  virtual void run_done(const RunDone& /*event*/) {}
};

// The listeners of a run, each told every event in the order they were added.
class SearchListeners {
 public:
  void add(SearchListener* listener);
  bool wants_ssr() const;
  void run_started(const RunStarted& event) const;
  void initial_integration(const InitialIntegration& event) const;
  void start_chosen(const StartChosen& event) const;
  void pass_started(const PassStarted& event) const;
  void search_started(const SearchStarted& event) const;
  void iteration_done(const IterationDone& event) const;
  void search_done(const SearchDone& event) const;
  void pass_statistics(const PassStatistics& event) const;
  void pass_done(const PassDone& event) const;
  void fit_options_done(const FitOptionsDone& event) const;
  void run_done(const RunDone& event) const;

 private:
  std::vector<SearchListener*> listeners_;
};

// One search on p from p.parameter, which it changes: iterations of `step`
// until the fractional changes are within its criterion after a plain step,
// its iteration limit, or a step of kind none. A rate constant that is not
// finite after a step ends in fatal_error naming the search (and the pass,
// unless kNoPass). pass is told to the listeners. initial_estimates, when
// given, are the run's, against which the stage frames recognise a diverged
// search.
SearchResult run_search(problem::Problem& p,
                        SearchStep& step,
                        int pass,
                        const SearchListeners& listeners,
                        const math::Vector* initial_estimates = nullptr);

}  // namespace estimation
