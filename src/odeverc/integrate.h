// Integration of one model system over every experiment, from output point to
// output point, with either integrator or the exact method.
#pragma once

#include "math/one_based.h"
#include "math/tables.h"
#include "model/model.h"
#include "odeverc/system_kind.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace odeverc {

// The control vector the model routines receive.
enum class Controls {
  kEmpty,  // an empty vector, whatever contls holds
  kGiven,  // contls itself
};

// The integration methods (problem/method.h): explicit_rk and stiff are the
// program's reference integrators, stepping with the handles; bdf is the BDF
// engine (odeverc/bdf.h), which integrates the model's own systems and so
// uses none of the handles; exact is the exact method (odeverc/exact.h), which
// solves the linear systems by functions of the rate matrix read through
// pdYdtpY_statements and pdYdtpk_statements (the step size and tolerances are
// then not used).
using Method = problem::Method;

// What one call integrates, and how.
struct Integration {
  Method method = Method::explicit_rk;
  SystemKind system_kind = kModelSystem;
  Controls controls = Controls::kEmpty;
  int num_out_points = kNoOutPoints;  // of kModelEquallySpaced alone
  // The exact method judges its eigen path's concentrations against the
  // experiments' measured values (ExactMeasured) when set, and never for
  // kModelEquallySpaced; the other methods do not read it.
  bool measured_guide = false;
};

// Integrates how.system_kind for every experiment e of `experiments` from
// init_vals(e, .) at ti(e), the model routines (through `routines`, on
// `network` with the rate constants `parameter`) called with the controls
// chosen by how.controls: the rate equations (n = N), the variational system
// (n = N·(P+1), the sensitivities from 0), the quasilinearization system
// (n = N·(P+2), the particular solution from init_vals, the homogeneous ones
// from 0), or the rate equations at the num_out_points times ti(e) + Δ, + Δ,
// ... with Δ = (time(e)(num_pts(e)) − ti(e)) / num_out_points. solutions(e)
// holds one row of the full state per output time. dverk and SGRK23 are
// called once per output interval, each call from the state and the next step
// size the last one returned (settings.h_init for the very first; SGRK23 also
// keeps its error ratio), to settings.abs_tol and rel_tol. Step bounds, per
// output interval: dverk and SGRK23 at most 1000000 accepted steps and at most
// 10000 attempted steps without getting beyond the furthest point reached
// (ProgressWatch); the BDF engine at most kBdfMaxSteps (1000000) steps to each
// output time; the exact method takes no steps. Beyond a bound the run ends
// with a fatal error naming the integrator, the interval and the experiment.
Solutions integrate_experiments(const Integration& how,
                                const model::Handles& routines,
                                const problem::Network& network,
                                const problem::Experiments& experiments,
                                const problem::Settings& settings,
                                const math::Vector& parameter,
                                const math::Vector& contls);

}  // namespace odeverc
