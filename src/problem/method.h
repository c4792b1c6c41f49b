// The integration method of a fit, from the command line or the dialogue's
// integrator question down to the engines.
#pragma once

namespace problem {

// explicit_rk and stiff are the program's reference integrators (Verner's
// 5(6) pair and SGRK23, the answers 0 and 1 of the integrator question); bdf
// is the BDF engine (odeverc/bdf.h), exact the exact method (odeverc/exact.h).
// The numbers are those of the integrator question and of RATEFIT_METHOD's
// order; code compares the names, never the numbers.
enum class Method {
  explicit_rk = 0,
  stiff = 1,
  bdf = 2,
  exact = 3,
};

}  // namespace problem
