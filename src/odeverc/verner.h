// Verner's explicit Runge-Kutta pair of orders 5 and 6: coefficient tables,
// one step, the error ratio and the step-size-controlled driver dverk.
#pragma once

#include "math/one_based.h"
#include "model/model.h"
#include "odeverc/driver_common.h"

namespace odeverc {

struct VernerTables {
  math::Vector dverk_nodes;                   // c1 .. c8
  math::OneBased<math::Vector> dverk_matrix;  // row 1: {0}; row i: a(i, 1 .. i-1)
  math::Vector dverk_coef;                    // sixth-order weights (propagated)
  math::Vector dverk_embcoef;                 // fifth-order weights (error estimate)
};

// The tables from their 16-significant-digit decimal constants.
VernerTables build_verner();

// Written once at start-up (build_verner), read-only afterwards.
extern VernerTables verner;

// Writes the notice line of the integrator module to the console.
void write_notice();

// One step of the pair from (x, y) with step h, 8 stages (c, a, b, b̂ of the
// tables, f = rhs): Y_s = y + Σ_{i<s} (a(s, i)·h)·k_i, k_s = f(x + c_s·h, Y_s);
// ynew = y + Σ_s (b_s·h)·k_s (sixth order), err = Σ_s ((b_s − b̂_s)·h)·k_s,
// each sum in stage order from y (or 0); stage 2, whose weights are both 0,
// is left out of the two last sums. A right-hand side that is not finite ends
// the run (check_rhs). Returns the vector of 2n: ynew, then err.
math::Vector dverk_step(const problem::Network& network,
                        int n,
                        double x,
                        double h,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        model::Handle rhs);

// (Se/n)^0.5 / (abs_tol + rel_tol·(Sy/n)^0.5) with the clipped sums.
double dverk_error_norm(
    int n, double abs_tol, double rel_tol, const math::Vector& ynew, const math::Vector& err);

// Integrates from x to xend; the result holds the next h, the error ratio
// of the last step and the state at xend.
// Each attempt from xc takes h = min(h, xend − xc); with the error ratio
// err = dverk_error_norm, fac = (1/err)^(1/6) (1.5 for err = 0) bounded to
// [0.5, 1.5]; fac ≥ 1 accepts the step, otherwise the integration returns to
// the start of the last accepted step; either way the next h = h·(0.5^0.2·fac).
// A step size that is not positive and finite, or too small to advance x, a
// right-hand side that is not finite, and either step bound of ProgressWatch
// (more than 10000 attempted steps without getting beyond the furthest point
// reached, more than 1000000 accepted steps in one call) end the run with a
// message.
IntegratorResult dverk(const problem::Network& network,
                       int n,
                       double x,
                       double xend,
                       double h,
                       const math::Vector& y,
                       const math::Vector& parameter,
                       const math::Vector& contls,
                       double abs_tol,
                       double rel_tol,
                       model::Handle rhs);
// The same into `result`, whose storage is reused: with the driver's buffers,
// which are kept per thread, a call allocates nothing once n is known.
void dverk_into(const problem::Network& network,
                int n,
                double x,
                double xend,
                double h,
                const math::Vector& y,
                const math::Vector& parameter,
                const math::Vector& contls,
                double abs_tol,
                double rel_tol,
                model::Handle rhs,
                IntegratorResult& result);

}  // namespace odeverc
