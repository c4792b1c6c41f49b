// Verner's explicit Runge-Kutta pair of orders 5 and 6: coefficient tables,
// one step, the error ratio and the step-size-controlled driver dverk.
#pragma once

#include "math/one_based.h"
#include "model/model.h"

namespace odeverc {

struct VernerTables {
  math::Vector dverk_nodes;                  // c1 .. c8
  math::OneBased<math::Vector> dverk_matrix; // row 1: {0}; row i: a(i, 1 .. i-1)
  math::Vector dverk_coef;                   // sixth-order weights (propagated)
  math::Vector dverk_embcoef;                // fifth-order weights (error estimate)
};

// The tables from their 16-significant-digit decimal constants.
VernerTables build_verner();

// Written once at start-up (build_verner), read-only afterwards.
extern VernerTables verner;

// Writes the notice line of the integrator module to the console.
void write_notice();

// Vector of 2n: the sixth-order solution at x+h, then the error vector.
math::Vector dverk_step(int n, double x, double h, const math::Vector& y,
                        const math::Vector& parameter, const math::Vector& contls,
                        model::Handle rhs);

// (Se/n)^0.5 / (abs_tol + rel_tol·(Sy/n)^0.5) with the clipped sums.
double dverk_error_norm(int n, double abs_tol, double rel_tol, const math::Vector& ynew,
                        const math::Vector& err);

// Integrates from x to xend; result (next h, error ratio, state at xend).
// A step size that is not positive and finite, or too small to advance x, a
// right-hand side that is not finite, and 10000 attempted steps without
// getting beyond the furthest point reached end the run with a message.
math::Vector dverk(int n, double x, double xend, double h, const math::Vector& y,
                   const math::Vector& parameter, const math::Vector& contls, double abs_tol,
                   double rel_tol, model::Handle rhs);

}  // namespace odeverc
