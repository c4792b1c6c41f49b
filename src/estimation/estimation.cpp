// The estimation driver: integrator choice, the first report blocks, then two
// passes (weights 1/y², then 1) of a Newton-Raphson search and a
// quasilinearization search, each followed by its statistics and final reports.
#include "estimation/estimation.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "LUdcmp/lu.h"
#include "console/prompts.h"
#include "estimation/fit_run.h"
#include "estimation/normal.h"
#include "estimation/pass_record.h"
#include "estimation/robust.h"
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
#include "reports/robust_reports.h"
#include "reports/search_reports.h"

namespace estimation {

namespace {

constexpr int max_nr_iterations = kMaxNrIterations;
constexpr int max_ql_iterations = kMaxQlIterations;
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

// The normal equations a·x = b of a search iteration; a fatal error (a zero
// pivot) names the stage and its likely causes.
math::Vector solve_normal_equations(const Stage& stage,
                                    int n,
                                    const math::Matrix& a,
                                    const math::Vector& b) {
  const StageContext context(stage);
  return LUdcmp::solve_linear(n, a, b);
}

// A full step of a search leaves the rate constants as they are; one that is
// inf or nan would poison every later integration, so the run ends here,
// before the iteration's group (which would show it) is written.
void check_finite(const math::Vector& parameter, const char* search, int pass, int iteration) {
  for (int k = 1; k <= parameter.size(); ++k) {
    if (!std::isfinite(parameter(k))) {
      platform::fatal_error(platform::strprintf(
          "%s search, pass %d, iteration %d: rate constant %d became %g (not finite); "
          "the search diverged",
          search, pass, iteration, k, parameter(k)));
    }
  }
}

// The step line of an iteration's group: shown only when damped steps are on.
std::string step_line(const StepOutcome& step) {
  if (!g_fit_run.robust()) return "";
  return reports::search_step_text(step.kind, step.lambda, step.trials);
}

// The history of one search for the fit record and the observer; it costs
// nothing (no sum of squares is kept) when neither is there.
class SearchLog {
 public:
  SearchLog(const RunSettings& settings, int pass, const char* name)
      : settings_(settings), pass_(pass), name_(name) {
    record_.name = name;
    if (settings_.observer != nullptr) settings_.observer->search_started(pass_, name_);
  }
  bool wanted() const { return settings_.record != nullptr || settings_.observer != nullptr; }

  void iteration(int iteration, double ssr, const math::Vector& frac) {
    if (!wanted()) return;
    const reports::IterationRow row{iteration, ssr, largest_change(frac)};
    record_.rows.push_back(row);
    if (settings_.observer != nullptr) settings_.observer->iteration_done(pass_, name_, row);
  }

  void finish(bool converged, int iterations) {
    record_.converged = converged;
    record_.iterations = iterations;
    if (settings_.observer != nullptr) settings_.observer->search_done(pass_, record_);
  }

  const reports::SearchRecord& record() const { return record_; }

 private:
  const RunSettings& settings_;
  int pass_;
  const char* name_;
  reports::SearchRecord record_;
};

// Newton-Raphson search on the variational equations; changes problem.parameter.
reports::SearchRecord newton_raphson_search(const std::string& results_file,
                                            const RunSettings& settings,
                                            int pass) {
  input::ProblemRecord& p = input::problem;
  const int stiff_method = settings.stiff_method;
  SearchLog log(settings, pass, kNewtonRaphsonName);
  DampedSearch damped(stiff_method, kNoFixedConstant, p.conv_nr);
  bool nr_converged = false;
  int iteration = 0;
  const Stage integrating{StageKind::search_integration, pass, "Newton-Raphson", &iteration};
  const Stage solving{StageKind::normal_equations, pass, "Newton-Raphson", &iteration};
  while (!nr_converged && iteration < max_nr_iterations) {
    const odeverc::Solutions solutions =
        integrate(integrating, stiff_method, odeverc::kVariationalSystem);
    // The sum of squares the iteration starts from, when the log wants it,
    // from the squares of the residual factors.
    double ssr = 0.0;
    const input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars,
                         log.wanted() ? &ssr : nullptr);
    // The right-hand side and the matrix, from one set of log factors.
    const NormalEquations equations =
        normal_equations(kNewtonRaphsonMethod, p.num_eqns, p.num_parms, p.num_exps, p.num_meas,
                         p.num_pts, p.meas_vars, p.wf, factors, p.yexp, solutions);
    const math::Vector& b = equations.b;
    const math::Matrix& a = equations.a;
    const StepOutcome step =
        g_fit_run.robust() ? damped.step(p, kNewtonRaphsonMethod, a, b, solutions)
                           : StepOutcome{newton_raphson_update(
                                 p.parameter, solve_normal_equations(solving, p.num_parms, a, b))};
    const ParameterUpdate& update = step.update;
    p.parameter = update.parameter;
    const math::Vector frac = frac_change(update.delta, p.parameter);
    nr_converged = search_converged(frac, p.conv_nr) && step.kind == StepKind::kPlain;
    iteration = iteration + 1;
    log.iteration(iteration, ssr, frac);
    check_finite(p.parameter, "Newton-Raphson", pass, iteration);
    platform::append_results(results_file, reports::newton_raphson_group_text(
                                               update.delta, p.parameter, step_line(step)));
    if (step.kind == StepKind::kNone) break;
  }
  if (!nr_converged) {
    platform::append_results(results_file, reports::newton_raphson_not_converged_text(iteration));
  }
  log.finish(nr_converged, iteration);
  return log.record();
}

// Quasilinearization search; changes problem.parameter and returns the
// residual factors of its last iteration; its history goes to `searched`.
input::MeasTable quasilinearization_search(const std::string& results_file,
                                           const RunSettings& settings,
                                           int pass,
                                           reports::SearchRecord& searched) {
  input::ProblemRecord& p = input::problem;
  const int stiff_method = settings.stiff_method;
  SearchLog log(settings, pass, kQuasilinearizationName);
  input::MeasTable last_factors;
  DampedSearch damped(stiff_method, kNoFixedConstant, p.conv_ql);
  bool ql_converged = false;
  int iteration = 0;
  const Stage integrating{StageKind::search_integration, pass, "quasilinearization", &iteration};
  const Stage solving{StageKind::normal_equations, pass, "quasilinearization", &iteration};
  while (!ql_converged && iteration < max_ql_iterations) {
    const odeverc::Solutions solutions =
        integrate(integrating, stiff_method, odeverc::kQuasilinearizationSystem);
    double ssr = 0.0;
    input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars,
                         log.wanted() ? &ssr : nullptr);
    const NormalEquations equations =
        normal_equations(kQuasilinearizationMethod, p.num_eqns, p.num_parms, p.num_exps, p.num_meas,
                         p.num_pts, p.meas_vars, p.wf, factors, p.yexp, solutions);
    const math::Vector& b = equations.b;
    const math::Matrix& a = equations.a;
    const StepOutcome step =
        g_fit_run.robust() ? damped.step(p, kQuasilinearizationMethod, a, b, solutions)
                           : StepOutcome{quasilinearization_update(
                                 p.parameter, solve_normal_equations(solving, p.num_parms, a, b))};
    const ParameterUpdate& update = step.update;
    p.parameter = update.parameter;
    const math::Vector frac = frac_change(update.delta, p.parameter);
    ql_converged = search_converged(frac, p.conv_ql) && step.kind == StepKind::kPlain;
    iteration = iteration + 1;
    log.iteration(iteration, ssr, frac);
    check_finite(p.parameter, "quasilinearization", pass, iteration);
    platform::append_results(
        results_file, reports::quasilinearization_group_text(update.parameter, step_line(step)));
    last_factors = std::move(factors);
    if (step.kind == StepKind::kNone) break;
  }
  if (!ql_converged) {
    platform::append_results(results_file,
                             reports::quasilinearization_not_converged_text(iteration));
  }
  log.finish(ql_converged, iteration);
  searched = log.record();
  return last_factors;
}

void set_unit_weights() {
  input::ProblemRecord& p = input::problem;
  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) p.wf(e)(j, l) = 1.0;
    }
  }
}

void run_pass(const std::string& results_file,
              const RunSettings& settings,
              int pass,
              const math::Vector& initial) {
  input::ProblemRecord& p = input::problem;
  const int stiff_method = settings.stiff_method;
  platform::append_results(results_file, reports::newton_raphson_heading_text(pass));
  reports::SearchRecord nr = newton_raphson_search(results_file, settings, pass);

  platform::append_results(results_file, reports::quasilinearization_heading_text(pass));
  reports::SearchRecord ql;
  const input::MeasTable factors = quasilinearization_search(results_file, settings, pass, ql);

  // The weights the pass fitted with, before pass 1 turns them to 1.
  input::MeasTable fitted_weights;
  if (settings.record != nullptr) fitted_weights = p.wf;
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
  reports::report_final_results(results_file, pass, s.num_measurements, s.ssr, s.dof, s.variance,
                                p.num_exps, p.num_eqns, p.num_meas, p.ti, p.init_vals, p.num_pts,
                                p.time, p.meas_vars, p.yexp, yv, p.num_parms, p.parameter,
                                s.std_dev, s.percent_dev, s.lower_limit, s.upper_limit, s.var);
  g_fit_run.after_final_results(results_file, pass, s, yv);

  const odeverc::Solutions spaced =
      integrate_equally_spaced(Stage{StageKind::equally_spaced, pass}, stiff_method);
  reports::report_equally_spaced(results_file, p.num_exps, p.num_eqns, p.num_meas, p.num_out_points,
                                 p.meas_vars, p.ti, p.init_vals, p.num_pts, p.time, spaced);

  if (settings.record != nullptr) {
    reports::PassRecord r = pass_record(pass, s, p, initial, fitted_weights, yv, spaced);
    r.searches.push_back(std::move(nr));
    r.searches.push_back(std::move(ql));
    settings.record->passes.push_back(std::move(r));
  }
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
  // --threads: at most that many threads for the whole fit.
  platform::set_run_thread_limit(settings.fit.threads);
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
  platform::append_results(results_file, reports::passes_heading_text());
  for (int pass = 1; pass <= 2; ++pass) run_pass(results_file, settings, pass, initial_estimates);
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
}

}  // namespace estimation
