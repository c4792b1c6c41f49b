// Integration of one model system over every experiment, from output point to
// output point, with either integrator.
#include "odeverc/integrate.h"

#include <cassert>

#include "odeverc/bdf.h"
#include "odeverc/exact.h"
#include "odeverc/step_engines.h"
#include "odeverc/walk.h"

namespace odeverc {

Solutions integrate_experiments(const Integration& how,
                                const model::Handles& routines,
                                const problem::Network& network,
                                const problem::Experiments& experiments,
                                const problem::Settings& settings,
                                const math::Vector& parameter,
                                const math::Vector& contls) {
  const SystemKind system_kind = how.system_kind;
  const int num_out_points = how.num_out_points;
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  const int num_exps = experiments.num_exps;
  const math::Matrix& init_vals = experiments.init_vals;
  const math::IntVector& num_pts = experiments.num_pts;
  const math::Vector& ti = experiments.ti;
  const math::TimeTable& time = experiments.time;
  const double h_init = settings.h_init;
  const double abs_tol = settings.abs_tol;
  const double rel_tol = settings.rel_tol;
  assert(0 <= system_kind && system_kind <= kModelEquallySpaced);
  if (how.method == Method::bdf) {
    return bdf_integrate_experiments(system_kind, network, num_exps, parameter, abs_tol, rel_tol,
                                     init_vals, num_pts, ti, time, num_out_points);
  }
  if (how.method == Method::exact) {
    const LinearNetwork linear =
        linear_network(routines.pdYdtpY_statements, routines.pdYdtpk_statements,
                       routines.sys_dervs_calc, network, parameter);
    // The problem's own experiments at their measurement times: their
    // measured values say which concentrations must be accurate.
    ExactMeasured measured;
    if (system_kind != kModelEquallySpaced && how.measured_guide) {
      measured = {&experiments.meas_vars, &experiments.yexp};
    }
    return integrate_exact(system_kind, linear, num_exps, init_vals, num_pts, ti, time,
                           num_out_points, ExactPath::kAutomatic, 0, measured);
  }
  const int big_n = num_eqns;
  const int p = num_parms;
  const int n = state_size(system_kind, big_n, p);
  model::Handle rhs = routines.sys_dervs_calc;
  model::Handle jac = routines.jacobian_systemeqns;
  if (system_kind == kVariationalSystem) {
    rhs = routines.variational_derivatives;
    jac = routines.jacobian_variationaleqns;
  } else if (system_kind == kQuasilinearizationSystem) {
    rhs = routines.quasilinearization_derivatives;
    jac = routines.jacobian_quasilinearizationeqns;
  }
  const OutputSchedule schedule = output_schedule(system_kind, experiments.ti, experiments.num_pts,
                                                  experiments.time, num_out_points);

  Solutions solutions = sized_solutions(schedule, num_exps, n);
  const math::Vector empty;
  const math::Vector& routine_controls = how.controls == Controls::kEmpty ? empty : contls;
  const StepProblem step_problem{network, n,       parameter, routine_controls,
                                 abs_tol, rel_tol, rhs,       jac};
  const WalkedSystem walked{system_kind, big_n, p, init_vals};
  if (how.method == Method::explicit_rk) {
    ExplicitEngine engine(step_problem, h_init);
    walk_experiments(engine, walked, schedule, solutions);
  } else {
    StiffEngine engine(step_problem, h_init);
    walk_experiments(engine, walked, schedule, solutions);
  }
  return solutions;
}

}  // namespace odeverc
