// The record of one fitted pass as plain values (reports::PassRecord), built
// from what the driver already holds after the pass: nothing is recomputed.
#pragma once

#include "estimation/statistics.h"
#include "math/one_based.h"
#include "odeverc/integrate.h"
#include "problem/problem.h"
#include "reports/fit_record.h"

namespace estimation {

// The largest |frac_change(k)|; NaN when one is not a number (such a search
// never converges), 0 for no rate constants.
double largest_change(const math::Vector& frac_change);

// Statistics, parameter table (initial = the data file's estimates),
// intercorrelations (reports::intercorrelation, full matrix), residuals of
// every measured value with the weight the pass fitted it with (weights, the
// shape of p.yexp) and the calculated values yv, and the equally spaced
// curves of all components from `spaced`, with the initial time and values as
// their first row and the times accumulated as the results file does. The
// searches are left empty.
reports::PassRecord pass_record(int pass,
                                const Statistics& s,
                                const problem::Problem& p,
                                const math::Vector& initial,
                                const math::MeasTable& weights,
                                const odeverc::Solutions& yv,
                                const odeverc::Solutions& spaced);

}  // namespace estimation
