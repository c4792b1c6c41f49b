// A FitRecord as a run of the consecutive network 1 -> 2 -> 3 would gather it,
// made from the closed-form concentrations: input for the report tests and
// for the browser rendering check.
#pragma once

#include "reports/fit_record.h"

namespace testing_support {

// Two experiments, components 2 and 3 measured (1 % deterministic noise),
// two passes with two searches each. Experiment 1 is sampled evenly from 0.5
// to 6; experiment 2 at times from 0.01 to 20 (over three decades, so its
// plots get a log time axis).
reports::FitRecord sample_fit_record();

// c(t) of 1 -> 2 -> 3 with rate constants k1 != k2 from c(0) = c0.
void consecutive_concentrations(double k1, double k2, const double c0[3], double t, double c[3]);

}  // namespace testing_support
