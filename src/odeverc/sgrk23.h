// SGRK23: a stiffly accurate, linearly implicit generalized Runge-Kutta method
// of Rosenbrock-Wanner type (second-order main method, embedded three-stage
// method for the error estimate), its coefficient set and the driver.
#pragma once

#include <string>
#include <utility>

#include "math/one_based.h"
#include "model/model.h"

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

// Vector of 2n: the main method's solution at x+h, then the error vector.
math::Vector sgrk23_step(int n, double x, double h, const math::Vector& y,
                         const math::Vector& parameter, const math::Vector& contls,
                         model::Handle rhs, model::Handle jac, const Triangle& alphamat,
                         const Triangle& gammamat, const math::Vector& coef,
                         const math::Vector& embcoef);

// (rms of err, rms of ynew).
std::pair<double, double> sgrk23_norms(int n, const math::Vector& ynew, const math::Vector& err);

// Integrates from x to xend; result (next h, error ratio, state at xend).
// u1, u2 and u3 are not used. The iteration matrix is I − h·γ·∂f/∂y (row =
// equation), built from the transpose of what jac returns. The run ends with
// a message on the same conditions as dverk, and on an error ratio that is
// not a number.
math::Vector SGRK23(int n, double x, double xend, double h, const math::Vector& y,
                    const math::Vector& parameter, const math::Vector& contls, double abs_tol,
                    double rel_tol, double err_prev, int u1, model::Handle rhs,
                    model::Handle jac, int u2, int u3, const Triangle& alphamat,
                    const Triangle& gammamat, const math::Vector& coef,
                    const math::Vector& embcoef);

}  // namespace odeverc
