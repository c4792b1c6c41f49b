// Statistics of a fitted pass, always with unit weights: residual sum of
// squares, degrees of freedom, variance of the fit, covariance matrix of the
// rate constants, standard deviations and 95% confidence limits.
#pragma once

#include <string>

#include "estimation/normal.h"
#include "math/one_based.h"
#include "math/tables.h"
#include "reports/reports.h"

namespace estimation {

// Factor of the 95% confidence limits, whatever the degrees of freedom.
inline constexpr double kConfidenceFactor = 1.96;

// ssr, num_measurements, dof, variance, var (P × P), std_dev, percent_dev and
// the 95% limits, as the final results report them.
using Statistics = reports::FitStatistics;

// Statistics at `parameter` from the variational solutions yv integrated
// with it: ssr = sum_sq_residuals, dof = Σ num_pts · num_meas - num_parms,
// var = variance · inverse(normal_matrix method 3). wf and factors are handed
// to normal_matrix as the driver holds them; method 3 does not read them.
// dof <= 0 ends the run with a fatal error; a singular matrix ends it in
// invert_matrix ("attempt to divide by 0"). progress, when given, is told how
// far the normal matrix has got.
Statistics compute_statistics(const math::Vector& parameter,
                              const math::Solutions& yv,
                              const math::MeasTable& yexp,
                              const math::MeasTable& wf,
                              const math::MeasTable& factors,
                              int num_exps,
                              int num_meas,
                              const math::IntVector& num_pts,
                              const math::IntVector& meas_vars,
                              int num_eqns,
                              int num_parms,
                              NormalProgress* progress = nullptr);

// The first value of a pass's final report that is not finite, named as
// "ssr = inf" or "std_dev[2] = nan", or "" when all are: the calculated
// values of the measured components (yv), then ssr, variance, and the
// parameter, std_dev, percent_dev and limits of each rate constant. Such a
// value must end the run before the report, not be written into the file.
std::string first_non_finite(const Statistics& s,
                             const math::Vector& parameter,
                             const math::Solutions& yv,
                             int num_exps,
                             int num_meas,
                             const math::IntVector& num_pts,
                             const math::IntVector& meas_vars);

}  // namespace estimation
