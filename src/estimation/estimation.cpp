// The estimation driver: integrator choice, the first report blocks, then two
// passes (weights 1/y², then 1) of a Newton-Raphson search and a
// quasilinearization search, each followed by its statistics and final reports.
#include "estimation/estimation.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "estimation/normal.h"
#include "estimation/statistics.h"
#include "input/data_file.h"
#include "input/problem.h"
#include "LUdcmp/lu.h"
#include "model/model.h"
#include "odeverc/integrate.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "reports/reports.h"
#include "run/prompts.h"

namespace estimation {

namespace {

constexpr int max_nr_iterations = 100;
constexpr int max_ql_iterations = 50;
constexpr int kStiffMethod = 1;
constexpr int kNumControls = 0;

// One integration of every experiment with the current rate constants.
odeverc::Solutions integrate(int empty_contls, int stiff_method, int system_kind,
                             int num_out_points) {
  const input::ProblemRecord& p = input::problem;
  const model::Handles& h = model::handles;
  const math::Vector contls;
  return odeverc::integrate_experiments(
      empty_contls, stiff_method, system_kind, h.sys_dervs_calc, h.pdYdtpY_statements,
      h.pdYdtpk_statements, h.variational_derivatives, h.quasilinearization_derivatives,
      h.jacobian_systemeqns, h.jacobian_variationaleqns, h.jacobian_quasilinearizationeqns,
      p.num_eqns, p.num_parms, p.num_exps, p.parameter, contls, p.h_init, p.abs_tol, p.rel_tol,
      p.init_vals, p.num_pts, p.ti, p.time, num_out_points);
}

// A full step of a search leaves the rate constants as they are; one that is
// inf or nan would poison every later integration, so the run ends here.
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

// Newton-Raphson search on the variational equations; changes problem.parameter.
void newton_raphson_search(const std::string& results_file, int stiff_method, int pass) {
  input::ProblemRecord& p = input::problem;
  bool nr_converged = false;
  int iteration = 0;
  while (!nr_converged && iteration < max_nr_iterations) {
    const odeverc::Solutions solutions = integrate(1, stiff_method, odeverc::kVariationalSystem, 0);
    const input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
    const math::Vector b = normal_rhs(kNewtonRaphsonMethod, p.num_eqns, p.num_parms, p.num_exps,
                                      p.num_meas, p.num_pts, p.meas_vars, p.wf, factors, p.yexp,
                                      solutions);
    const math::Matrix a = normal_matrix(kNewtonRaphsonMethod, p.num_eqns, p.num_parms,
                                         p.num_exps, p.num_meas, p.num_pts, p.meas_vars, p.wf,
                                         factors, solutions);
    const math::Vector delta = LUdcmp::solve_linear(p.num_parms, a, b);
    const ParameterUpdate update = newton_raphson_update(p.parameter, delta);
    p.parameter = update.parameter;
    nr_converged = search_converged(frac_change(update.delta, p.parameter), p.conv_nr);
    iteration = iteration + 1;

    std::string group = "Output parameter search vector\n";
    for (int k = 1; k <= p.num_parms; ++k) {
      group += platform::strprintf("delta [%d] for NR/P method= %12g and new parm= %12g\n", k,
                                   update.delta(k), p.parameter(k));
    }
    group += "\n";
    reports::append_block(results_file, group);
    check_finite(p.parameter, "Newton-Raphson", pass, iteration);
  }
  if (!nr_converged) {
    reports::append_block(results_file,
                          platform::strprintf("\nConvergence was not obtained in %d iterations\n",
                                              iteration));
  }
}

// Quasilinearization search; changes problem.parameter and returns the
// residual factors of its last iteration.
input::MeasTable quasilinearization_search(const std::string& results_file, int stiff_method,
                                           int pass) {
  input::ProblemRecord& p = input::problem;
  input::MeasTable last_factors;
  bool ql_converged = false;
  int iteration = 0;
  while (!ql_converged && iteration < max_ql_iterations) {
    const odeverc::Solutions solutions =
        integrate(1, stiff_method, odeverc::kQuasilinearizationSystem, 0);
    input::MeasTable factors =
        residual_factors(p.yexp, solutions, p.num_exps, p.num_meas, p.num_pts, p.meas_vars);
    const math::Vector b = normal_rhs(kQuasilinearizationMethod, p.num_eqns, p.num_parms,
                                      p.num_exps, p.num_meas, p.num_pts, p.meas_vars, p.wf,
                                      factors, p.yexp, solutions);
    const math::Matrix a = normal_matrix(kQuasilinearizationMethod, p.num_eqns, p.num_parms,
                                         p.num_exps, p.num_meas, p.num_pts, p.meas_vars, p.wf,
                                         factors, solutions);
    const math::Vector new_estimate = LUdcmp::solve_linear(p.num_parms, a, b);

    std::string group = "\n";
    for (int k = 1; k <= p.num_parms; ++k) {
      group += platform::strprintf("new parameter estimate[%d]= %g\n", k, new_estimate(k));
    }
    const ParameterUpdate update = quasilinearization_update(p.parameter, new_estimate);
    p.parameter = update.parameter;
    ql_converged = search_converged(frac_change(update.delta, p.parameter), p.conv_ql);
    iteration = iteration + 1;
    reports::append_block(results_file, group);
    check_finite(p.parameter, "quasilinearization", pass, iteration);
    last_factors = std::move(factors);
  }
  if (!ql_converged) {
    reports::append_block(results_file,
                          platform::strprintf("Convergence was not obtained in %d iterations\n\n",
                                              iteration));
  }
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

void run_pass(const std::string& results_file, int stiff_method, int pass) {
  input::ProblemRecord& p = input::problem;
  reports::append_block(results_file, pass == 1 ? "Iterative convergence using wf=1/y^2\n"
                                                : "Iterative convergence using wf=1\n");
  newton_raphson_search(results_file, stiff_method, pass);

  reports::append_block(results_file,
                        std::string("Iterative quasilinearization convergence procedure\n") +
                            (pass == 1 ? "Quasilinearization convergence with weighting "
                                         "factors=1/y^2\n"
                                       : "Quasilinearization convergence with unit weighting "
                                         "factors\n"));
  const input::MeasTable factors = quasilinearization_search(results_file, stiff_method, pass);

  if (pass == 1) set_unit_weights();

  const odeverc::Solutions yv = integrate(1, stiff_method, odeverc::kVariationalSystem, 0);
  const Statistics s = compute_statistics(p.parameter, yv, p.yexp, p.wf, factors, p.num_exps,
                                          p.num_meas, p.num_pts, p.meas_vars, p.num_eqns,
                                          p.num_parms);
  reports::report_final_results(results_file, pass, s.num_measurements, s.ssr, s.dof,
                                s.variance, p.num_exps, p.num_eqns, p.num_meas, p.ti,
                                p.init_vals, p.num_pts, p.time, p.meas_vars, p.yexp, yv,
                                p.num_parms, p.parameter, s.std_dev, s.percent_dev,
                                s.lower_limit, s.upper_limit, s.var);

  const odeverc::Solutions spaced =
      integrate(0, stiff_method, odeverc::kModelEquallySpaced, p.num_out_points);
  reports::report_equally_spaced(results_file, p.num_exps, p.num_eqns, p.num_meas,
                                 p.num_out_points, p.meas_vars, p.ti, p.init_vals, p.num_pts,
                                 p.time, spaced);
}

// The integration method: asked in the dialogue, unless the environment
// variable RATEFIT_METHOD names it (explicit, stiff or bdf; the BDF engine can
// be chosen only this way).
int choose_method() {
  const char* chosen = std::getenv("RATEFIT_METHOD");
  if (chosen == nullptr || *chosen == '\0') {
    platform::write_text("Integrate using Verner's 5th/6th explicit Runge-Kutta method or\n");
    platform::write_text("use stiffly accurate Generalized Runge-Kutta Rosenbrock-Wanner method\n");
    return static_cast<int>(
        run::prompt_number("0 for Explicit method or 1 for Stiff method\n", 0, 1));
  }
  const std::string name = chosen;
  if (name == "explicit") return odeverc::kExplicitMethod;
  if (name == "stiff") return odeverc::kStiffMethod;
  if (name == "bdf") return odeverc::kBdfMethod;
  platform::fatal_error(platform::strprintf(
      "environment variable RATEFIT_METHOD=\"%s\": not an integration method (explicit, stiff "
      "or bdf)",
      chosen));
}

}  // namespace

void estimate_parameters(const std::string& results_file) {
  const input::ProblemRecord& p = input::problem;

  const int stiff_method = choose_method();
  if (stiff_method == kStiffMethod) input::check_stiff_memory(p.num_eqns, p.num_parms);

  reports::report_problem_data(results_file, p.datafile, p.datatitle, p.datadate, p.num_eqns,
                               p.num_meas, p.num_parms, kNumControls, p.num_exps,
                               p.num_out_points, p.meas_vars, p.abs_tol, p.rel_tol, p.h_init,
                               p.conv_nr, p.conv_ql, stiff_method);
  reports::report_experimental_data(results_file, p.num_exps, p.num_eqns, p.num_meas, p.ti,
                                    p.init_vals, p.num_pts, p.time, p.yexp);
  reports::report_network(results_file, p.num_parms, p.reactant, p.product, p.parameter);

  const odeverc::Solutions initial = integrate(1, stiff_method, odeverc::kModelSystem, 0);
  reports::report_initial_integration(results_file, p.num_exps, p.num_eqns, p.num_pts, p.time,
                                      initial);

  reports::append_block(results_file, "\n\nNewton-Ralphson iterative convergence procedure");
  for (int pass = 1; pass <= 2; ++pass) run_pass(results_file, stiff_method, pass);
  std::exit(0);
}

}  // namespace estimation
