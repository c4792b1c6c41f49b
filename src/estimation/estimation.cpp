// The estimation driver: integrator choice, the first report blocks, then two
// passes (weights 1/y², then 1) of a Newton-Raphson search and a
// quasilinearization search (run_search), each followed by its statistics;
// the passes' blocks of the results file are the ResultsFileWriter's.
#include "estimation/estimation.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "console/prompts.h"
#include "estimation/fit_run.h"
#include "estimation/normal.h"
#include "estimation/pass_record.h"
#include "estimation/robust.h"
#include "estimation/search.h"
#include "estimation/search_output.h"
#include "estimation/stage.h"
#include "estimation/statistics.h"
#include "model/model.h"
#include "odeverc/exact.h"
#include "odeverc/integrate.h"
#include "odeverc/memory_bounds.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/thread_pool.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace estimation {

namespace {

// The state of one run of the driver, owned by run_estimation: the fit
// options' part of it (all off in a plain run) and the data file's initial
// estimates of the rate constants, against which the stages recognise a
// diverged search (the starts' best one may begin the passes elsewhere).
struct DriverRun {
  FitRun fit_run;
  math::Vector initial_estimates;
};

// One integration of every experiment of p with its current rate constants; a
// fatal error during it names the stage. The exact method is guided by the
// problem's measured values.
odeverc::Solutions integrate_stage(const problem::Problem& p,
                                   const Stage& stage,
                                   odeverc::Controls controls,
                                   problem::Method method,
                                   odeverc::SystemKind system_kind,
                                   int num_out_points) {
  const StageContext context(stage);
  const math::Vector contls;
  const odeverc::Integration how{method, system_kind, controls, num_out_points, true};
  return odeverc::integrate_experiments(how, model::handles, p, p, p, p.parameter, contls);
}

// system_kind to the measurement times, the model routines given no controls.
odeverc::Solutions integrate(const problem::Problem& p,
                             const Stage& stage,
                             problem::Method method,
                             odeverc::SystemKind system_kind) {
  return integrate_stage(p, stage, odeverc::Controls::kEmpty, method, system_kind,
                         odeverc::kNoOutPoints);
}

// The rate equations to the problem's num_out_points equally spaced times.
odeverc::Solutions integrate_equally_spaced(const problem::Problem& p,
                                            const Stage& stage,
                                            problem::Method method) {
  return integrate_stage(p, stage, odeverc::Controls::kGiven, method, odeverc::kModelEquallySpaced,
                         p.num_out_points);
}

void set_unit_weights(problem::Problem& p) {
  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) p.wf(e)(j, l) = 1.0;
    }
  }
}

// One pass: its two searches from p.parameter, then the statistics at the
// constants they reached (with unit weights after pass 1) and the equally
// spaced output; what the run shows of it is the listeners'.
void run_pass(problem::Problem& p,
              const RunSettings& settings,
              DriverRun& run,
              int pass,
              const SearchListeners& listeners) {
  const problem::Method method = settings.method;
  const math::Vector* initial = &run.initial_estimates;
  listeners.pass_started(PassStarted{pass, &p});
  {
    NormalEquationsStep nr(NormalKind::newton_raphson, p, method, run.fit_run.robust(),
                           kNoFixedConstant, kMeasuredGuide, settings.normal_progress);
    run_search(p, nr, pass, listeners, initial);
  }
  NormalEquationsStep ql(NormalKind::quasilinearization, p, method, run.fit_run.robust(),
                         kNoFixedConstant, kMeasuredGuide, settings.normal_progress);
  run_search(p, ql, pass, listeners, initial);
  const math::MeasTable& factors = ql.last_factors();

  if (pass == 1) set_unit_weights(p);

  const Stage statistics{StageKind::statistics, pass, "", nullptr, &p, initial};
  const odeverc::Solutions yv = integrate(p, statistics, method, odeverc::kVariationalSystem);
  const Statistics s = [&] {
    const StageContext computing(statistics);
    return compute_statistics(p.parameter, yv, p.yexp, p.wf, factors, p.num_exps, p.num_meas,
                              p.num_pts, p.meas_vars, p.num_eqns, p.num_parms,
                              settings.normal_progress);
  }();
  const std::string non_finite =
      first_non_finite(s, p.parameter, yv, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
  if (!non_finite.empty()) {
    platform::fatal_error(
        platform::strprintf("final results of pass %d: %s (not finite); the fit cannot be reported",
                            pass, non_finite.c_str()));
  }
  listeners.pass_statistics(PassStatistics{pass, &p, &s, &yv});
  run.fit_run.after_final_results(p, listeners, pass, s, yv);

  const odeverc::Solutions spaced =
      integrate_equally_spaced(p, Stage{StageKind::equally_spaced, pass, "", nullptr, &p}, method);
  listeners.pass_done(PassDone{pass, &p, &s, &yv, &spaced});
}

// The integration method: asked in the dialogue, unless the environment
// variable RATEFIT_METHOD names it (explicit, stiff, bdf or exact; the BDF
// engine and the exact method can be chosen only this way).
problem::Method choose_method() {
  const char* chosen = std::getenv("RATEFIT_METHOD");
  if (chosen == nullptr || *chosen == '\0') {
    platform::write_text("Integrate using Verner's 5th/6th explicit Runge-Kutta method or\n");
    platform::write_text("use stiffly accurate Generalized Runge-Kutta Rosenbrock-Wanner method\n");
    const int answer = static_cast<int>(
        console::prompt_number("0 for Explicit method or 1 for Stiff method\n", 0, 1));
    return answer == 1 ? problem::Method::stiff : problem::Method::explicit_rk;
  }
  const std::string name = chosen;
  if (name == "explicit") return problem::Method::explicit_rk;
  if (name == "stiff") return problem::Method::stiff;
  if (name == "bdf") return problem::Method::bdf;
  if (name == "exact") return problem::Method::exact;
  platform::fatal_error(platform::strprintf(
      "environment variable RATEFIT_METHOD=\"%s\": not an integration method (explicit, stiff, "
      "bdf or exact)",
      chosen));
}

}  // namespace

void run_estimation(problem::Problem& p,
                    const std::string& results_file,
                    const RunSettings& settings) {
  const problem::Method method = settings.method;
  DriverRun run{FitRun(settings.fit, method, settings.normal_progress), math::Vector()};
  const odeverc::ExactCounts tally_before = odeverc::exact_tally.counts();
  if (method == problem::Method::stiff) odeverc::check_stiff_memory(p.num_eqns, p.num_parms);
  // --threads: at most that many threads for the whole fit.
  platform::set_run_thread_limit(settings.fit.threads);
  // The searches' threads start while the problem is reported and first integrated.
  platform::start_threads(normal_equations_threads(p.num_parms, p.num_exps, p.num_meas, p.num_pts));

  run.initial_estimates = p.parameter;
  // The results file first, then the record, then the observer.
  SearchListeners listeners;
  ResultsFileWriter writer(results_file, run.fit_run.robust());
  listeners.add(&writer);
  std::optional<FitRecordBuilder> builder;
  if (settings.record != nullptr) {
    builder.emplace(*settings.record, run.initial_estimates);
    listeners.add(&*builder);
  }
  if (settings.observer != nullptr) listeners.add(settings.observer);

  listeners.run_started(RunStarted{&p, method});
  const odeverc::Solutions initial = integrate(
      p, Stage{StageKind::initial_integration, 0, "", nullptr, &p}, method, odeverc::kModelSystem);
  listeners.initial_integration(InitialIntegration{&p, &initial});

  run.fit_run.before_passes(p, listeners);
  for (int pass = 1; pass <= 2; ++pass) run_pass(p, settings, run, pass, listeners);
  const odeverc::ExactCounts after = odeverc::exact_tally.counts();
  listeners.run_done(RunDone{method, after.integrations - tally_before.integrations,
                             after.fallbacks - tally_before.fallbacks,
                             after.shifted_ill_conditioned - tally_before.shifted_ill_conditioned,
                             after.shifted_lost - tally_before.shifted_lost});
  if (settings.record != nullptr) run.fit_run.fill_record(*settings.record);
}

void estimate_parameters(problem::Problem& p, const std::string& results_file) {
  estimate_parameters(p, results_file, fit_options_from_environment());
}

void estimate_parameters(problem::Problem& p,
                         const std::string& results_file,
                         const FitOptions& options) {
  RunSettings settings;
  settings.method = choose_method();
  settings.fit = options;
  run_estimation(p, results_file, settings);
}

}  // namespace estimation
