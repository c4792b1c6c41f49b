// SGRK23: a stiffly accurate, linearly implicit generalized Runge-Kutta method
// of Rosenbrock-Wanner type (second-order main method, embedded three-stage
// method for the error estimate), its coefficient set and the driver.
#pragma once

#include <string>
#include <utility>

#include "math/one_based.h"
#include "model/model.h"
#include "odeverc/driver_common.h"

namespace odeverc {

using Triangle = math::OneBased<math::Vector>;  // row i holds i entries

struct Sgrk23Coefficients {
  double gamma = 0.0;
  Triangle alphamat;
  Triangle betamat;
  Triangle gammamat;
  math::Vector coef;
  math::Vector embcoef;
  double c3 = 0.0;
  double contractivity = 0.0;
};

// The coefficient set computed from its construction formulas.
Sgrk23Coefficients build_sgrk23();

// Written once at start-up (build_sgrk23), read-only afterwards.
extern Sgrk23Coefficients sgrk23;

// The 24 lines of the coefficient file.
std::string sgrk23_coefficient_text(const Sgrk23Coefficients& c);

// One step from (x, y) with step h, 3 stages, every stage at x (f = rhs, J
// the transpose of what jac returns, γ = gammamat(1)(1), g_sl = gammamat(s)(l)
// / γ): M = I − h·γ·J, factored once; M·k_1 = h·f(y); for s = 2, 3:
// Y_s = y + Σ_{i<s} alphamat(s)(i)·k_i, M·k̃_s = h·f(Y_s) + Σ_{l<s} g_sl·k_l,
// k_s = k̃_s − Σ_{l<s} g_sl·k_l. ynew = y + Σ coef(s)·k_s (order 2, two
// stages), err = ynew − (y + Σ embcoef(s)·k_s) (the embedded three-stage
// solution); terms of a zero weight are left out. Returns the vector of 2n:
// ynew, then err. A zero pivot of M ends the run with the step's x and h.
math::Vector sgrk23_step(const problem::Network& network,
                         int n,
                         double x,
                         double h,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         const math::Vector& contls,
                         model::Handle rhs,
                         model::Handle jac,
                         const Triangle& alphamat,
                         const Triangle& gammamat,
                         const math::Vector& coef,
                         const math::Vector& embcoef);

// (rms of err, rms of ynew).
std::pair<double, double> sgrk23_norms(int n, const math::Vector& ynew, const math::Vector& err);

// Integrates from x to xend; the result holds the next h, the error ratio
// of the last step and the state at xend.
// u1, u2 and u3 are not used. The iteration matrix is I − h·γ·∂f/∂y (row =
// equation), built from the transpose of what jac returns. Each attempt from
// xc takes h = min(h, xend − xc); with err = rms(err) / (abs_tol + rel_tol·
// rms(ynew)) (sgrk23_norms), a proportional-integral factor fac =
// (1/err)^(1/3)·(err_prev/err)^(0.1/3) (without the second factor while
// err_prev is 0; 6 for err ≤ 1e-300) bounded to [0.2, 6]; fac < 1 rejects the
// step, returns to the start of the last accepted step and takes h·(0.9·fac);
// an accepted step takes h·(0.9·fac) unless the attempt before it was
// rejected (then h stays). The h returned is the one before a last step
// shortened to end at xend. The run ends with a message on the same
// conditions as dverk (both step bounds of ProgressWatch among them), and on
// an error ratio that is not a number.
IntegratorResult SGRK23(const problem::Network& network,
                        int n,
                        double x,
                        double xend,
                        double h,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        double abs_tol,
                        double rel_tol,
                        double err_prev,
                        int u1,
                        model::Handle rhs,
                        model::Handle jac,
                        int u2,
                        int u3,
                        const Triangle& alphamat,
                        const Triangle& gammamat,
                        const math::Vector& coef,
                        const math::Vector& embcoef);
// The same into `result`, whose storage is reused: with the driver's buffers,
// which are kept per thread, a call allocates nothing once n is known.
void SGRK23_into(const problem::Network& network,
                 int n,
                 double x,
                 double xend,
                 double h,
                 const math::Vector& y,
                 const math::Vector& parameter,
                 const math::Vector& contls,
                 double abs_tol,
                 double rel_tol,
                 double err_prev,
                 int u1,
                 model::Handle rhs,
                 model::Handle jac,
                 int u2,
                 int u3,
                 const Triangle& alphamat,
                 const Triangle& gammamat,
                 const math::Vector& coef,
                 const math::Vector& embcoef,
                 IntegratorResult& result);

}  // namespace odeverc
