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
#include "input/problem.h"
#include "model/model.h"
#include "odeverc/exact.h"
#include "odeverc/integrate.h"
#include "odeverc/memory_bounds.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/results_file.h"
#include "platform/thread_pool.h"
#include "reports/reports.h"

namespace estimation {

namespace {

constexpr int kNumControls = 0;

// The fit options of this run (all off in a plain run), set by the entry point.
FitRun g_fit_run;

// One integration of every experiment with the current rate constants; a
// fatal error during it names the stage.
odeverc::Solutions integrate_stage(const Stage& stage,
                                   odeverc::Controls controls,
                                   int stiff_method,
                                   odeverc::SystemKind system_kind,
                                   int num_out_points) {
  const StageContext context(stage);
  const input::ProblemRecord& p = input::problem;
  const model::Handles& h = model::handles;
  const math::Vector contls;
  return odeverc::integrate_experiments(
      controls, stiff_method, system_kind, h.sys_dervs_calc, h.pdYdtpY_statements,
      h.pdYdtpk_statements, h.variational_derivatives, h.quasilinearization_derivatives,
      h.jacobian_systemeqns, h.jacobian_variationaleqns, h.jacobian_quasilinearizationeqns,
      p.num_eqns, p.num_parms, p.num_exps, p.parameter, contls, p.h_init, p.abs_tol, p.rel_tol,
      p.init_vals, p.num_pts, p.ti, p.time, num_out_points);
}

// system_kind to the measurement times, the model routines given no controls.
odeverc::Solutions integrate(const Stage& stage,
                             int stiff_method,
                             odeverc::SystemKind system_kind) {
  return integrate_stage(stage, odeverc::Controls::kEmpty, stiff_method, system_kind,
                         odeverc::kNoOutPoints);
}

// The rate equations to the problem's num_out_points equally spaced times.
odeverc::Solutions integrate_equally_spaced(const Stage& stage, int stiff_method) {
  return integrate_stage(stage, odeverc::Controls::kGiven, stiff_method,
                         odeverc::kModelEquallySpaced, input::problem.num_out_points);
}

void set_unit_weights() {
  input::ProblemRecord& p = input::problem;
  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) p.wf(e)(j, l) = 1.0;
    }
  }
}

// One pass: its two searches from input::problem.parameter, then the
// statistics at the constants they reached (with unit weights after pass 1)
// and the equally spaced output; what the run shows of it is the listeners'.
void run_pass(const std::string& results_file,
              const RunSettings& settings,
              int pass,
              const SearchListeners& listeners) {
  input::ProblemRecord& p = input::problem;
  const int stiff_method = settings.stiff_method;
  listeners.pass_started(PassStarted{pass, &p});
  {
    NormalEquationsStep nr(NormalEquationsStep::Method::kNewtonRaphson, p, stiff_method,
                           g_fit_run.robust(), kNoFixedConstant);
    run_search(p, nr, pass, listeners);
  }
  NormalEquationsStep ql(NormalEquationsStep::Method::kQuasilinearization, p, stiff_method,
                         g_fit_run.robust(), kNoFixedConstant);
  run_search(p, ql, pass, listeners);
  const input::MeasTable& factors = ql.last_factors();

  if (pass == 1) set_unit_weights();

  const Stage statistics{StageKind::statistics, pass};
  const odeverc::Solutions yv = integrate(statistics, stiff_method, odeverc::kVariationalSystem);
  const Statistics s = [&] {
    const StageContext computing(statistics);
    return compute_statistics(p.parameter, yv, p.yexp, p.wf, factors, p.num_exps, p.num_meas,
                              p.num_pts, p.meas_vars, p.num_eqns, p.num_parms);
  }();
  const std::string non_finite =
      first_non_finite(s, p.parameter, yv, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
  if (!non_finite.empty()) {
    platform::fatal_error(
        platform::strprintf("final results of pass %d: %s (not finite); the fit cannot be reported",
                            pass, non_finite.c_str()));
  }
  listeners.pass_statistics(PassStatistics{pass, &p, &s, &yv});
  g_fit_run.after_final_results(results_file, pass, s, yv);

  const odeverc::Solutions spaced =
      integrate_equally_spaced(Stage{StageKind::equally_spaced, pass}, stiff_method);
  listeners.pass_done(PassDone{pass, &p, &s, &yv, &spaced});
}

// The integration method: asked in the dialogue, unless the environment
// variable RATEFIT_METHOD names it (explicit, stiff, bdf or exact; the BDF
// engine and the exact method can be chosen only this way).
int choose_method() {
  const char* chosen = std::getenv("RATEFIT_METHOD");
  if (chosen == nullptr || *chosen == '\0') {
    platform::write_text("Integrate using Verner's 5th/6th explicit Runge-Kutta method or\n");
    platform::write_text("use stiffly accurate Generalized Runge-Kutta Rosenbrock-Wanner method\n");
    return static_cast<int>(
        console::prompt_number("0 for Explicit method or 1 for Stiff method\n", 0, 1));
  }
  const std::string name = chosen;
  if (name == "explicit") return odeverc::kExplicitMethod;
  if (name == "stiff") return odeverc::kStiffMethod;
  if (name == "bdf") return odeverc::kBdfMethod;
  if (name == "exact") return odeverc::kExactMethod;
  platform::fatal_error(platform::strprintf(
      "environment variable RATEFIT_METHOD=\"%s\": not an integration method (explicit, stiff, "
      "bdf or exact)",
      chosen));
}

}  // namespace

void run_estimation(const std::string& results_file, const RunSettings& settings) {
  const input::ProblemRecord& p = input::problem;
  const int stiff_method = settings.stiff_method;
  g_fit_run = FitRun(settings.fit, stiff_method);
  const odeverc::ExactCounts tally_before = odeverc::exact_tally.counts();
  if (stiff_method == odeverc::kStiffMethod) odeverc::check_stiff_memory(p.num_eqns, p.num_parms);
  // The searches' threads start while the problem is reported and first integrated.
  platform::start_threads(normal_equations_threads(p.num_parms, p.num_exps, p.num_meas, p.num_pts));

  reports::report_problem_data(results_file, p.datafile, p.datatitle, p.datadate, p.num_eqns,
                               p.num_meas, p.num_parms, kNumControls, p.num_exps, p.num_out_points,
                               p.meas_vars, p.abs_tol, p.rel_tol, p.h_init, p.conv_nr, p.conv_ql,
                               stiff_method);
  reports::report_experimental_data(results_file, p.num_exps, p.num_eqns, p.num_meas, p.ti,
                                    p.init_vals, p.num_pts, p.time, p.yexp);
  reports::report_network(results_file, p.num_parms, p.reactant, p.product, p.parameter);

  remember_initial_estimates(p.parameter);
  const odeverc::Solutions initial =
      integrate(Stage{StageKind::initial_integration}, stiff_method, odeverc::kModelSystem);
  reports::report_initial_integration(results_file, p.num_exps, p.num_eqns, p.num_pts, p.time,
                                      initial);

  const math::Vector initial_estimates = p.parameter;
  g_fit_run.before_passes(results_file);
  // The results file first, then the record, then the observer.
  SearchListeners listeners;
  ResultsFileWriter writer(results_file, g_fit_run.robust());
  listeners.add(&writer);
  std::optional<FitRecordBuilder> builder;
  if (settings.record != nullptr) {
    builder.emplace(*settings.record, initial_estimates);
    listeners.add(&*builder);
  }
  if (settings.observer != nullptr) listeners.add(settings.observer);
  for (int pass = 1; pass <= 2; ++pass) run_pass(results_file, settings, pass, listeners);
  if (stiff_method == odeverc::kExactMethod) {
    const odeverc::ExactCounts after = odeverc::exact_tally.counts();
    platform::append_results(
        results_file, reports::exact_tally_text(
                          after.integrations - tally_before.integrations,
                          after.fallbacks - tally_before.fallbacks,
                          after.shifted_ill_conditioned - tally_before.shifted_ill_conditioned,
                          after.shifted_lost - tally_before.shifted_lost));
  }
  if (settings.record != nullptr) g_fit_run.fill_record(*settings.record);
}

void estimate_parameters(const std::string& results_file) {
  estimate_parameters(results_file, fit_options_from_environment());
}

void estimate_parameters(const std::string& results_file, const FitOptions& options) {
  RunSettings settings;
  settings.stiff_method = choose_method();
  settings.fit = options;
  run_estimation(results_file, settings);
  std::exit(0);
}

}  // namespace estimation
