// Integration of one model system over every experiment, from output point to
// output point, with either integrator or the exact method.
#pragma once

#include "math/one_based.h"
#include "math/tables.h"
#include "model/model.h"

namespace odeverc {

// solutions(e): one row per output point, each row the full state (n entries).
using Solutions = math::Solutions;

inline constexpr int kModelSystem = 0;
inline constexpr int kVariationalSystem = 1;
inline constexpr int kQuasilinearizationSystem = 2;
inline constexpr int kModelEquallySpaced = 3;

// The integration methods (the stiff_method argument): 0 and 1 are the
// program's reference integrators; 2 is the BDF engine (odeverc/bdf.h), which
// integrates the model's own systems and so uses none of the handles; 3 is the
// exact method (odeverc/exact.h), which solves the linear systems by functions
// of the rate matrix read through pdYdtpY_statements and pdYdtpk_statements
// (the step size and tolerances are then not used).
inline constexpr int kExplicitMethod = 0;
inline constexpr int kStiffMethod = 1;
inline constexpr int kBdfMethod = 2;
inline constexpr int kExactMethod = 3;

// Integrates system_kind for every experiment e from init_vals(e, .) at ti(e):
// the rate equations (n = N), the variational system (n = N·(P+1), the
// sensitivities from 0), the quasilinearization system (n = N·(P+2), the
// particular solution from init_vals, the homogeneous ones from 0), or the
// rate equations at the num_out_points times ti(e) + Δ, + Δ, ... with
// Δ = (time(e)(num_pts(e)) − ti(e)) / num_out_points. solutions(e) holds one
// row of the full state per output time. dverk and SGRK23 are called once per
// output interval, each call from the state and the next step size the last
// one returned (h_init for the very first; SGRK23 also keeps its error
// ratio). Step bounds, per output interval: dverk and SGRK23 at most 1000000
// accepted steps and at most 10000 attempted steps without getting beyond the
// furthest point reached (ProgressWatch); the BDF engine at most kBdfMaxSteps
// (1000000) steps to each output time; the exact method takes no steps. Beyond
// a bound the run ends with a fatal error naming the integrator, the interval
// and the experiment.
Solutions integrate_experiments(int empty_contls, int stiff_method, int system_kind,
                                model::Handle sys_dervs_calc, model::Handle pdYdtpY_statements,
                                model::Handle pdYdtpk_statements,
                                model::Handle variational_derivatives,
                                model::Handle quasilinearization_derivatives,
                                model::Handle jacobian_systemeqns,
                                model::Handle jacobian_variationaleqns,
                                model::Handle jacobian_quasilinearizationeqns, int num_eqns,
                                int num_parms, int num_exps, const math::Vector& parameter,
                                const math::Vector& contls, double h_init, double abs_tol,
                                double rel_tol, const math::Matrix& init_vals,
                                const math::IntVector& num_pts, const math::Vector& ti,
                                const math::TimeTable& time, int num_out_points);

}  // namespace odeverc
