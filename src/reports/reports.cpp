// The blocks of the results file: problem data, experimental data, network,
// initial integration, final results of a pass and the equally spaced output.
#include "reports/reports.h"

#include <cassert>
#include <cmath>

#include "platform/format.h"
#include "platform/results_file.h"

namespace reports {

namespace {

constexpr int kFirstPass = 1;
[[maybe_unused]] constexpr int kSecondPass = 2;
// Bytes of an equally spaced line: "%4d,  %12g" and the line end, then
// ", %12g" per measured component.
constexpr double kSpacedLineBytes = 20.0;
constexpr double kSpacedColumnBytes = 14.0;
// Point number written on the line of the initial time and values.
constexpr int kInitialPoint = 0;

using platform::strprintf;

// The line of the initial time and the initial values of the measured
// components, shared by the calculated and the equally spaced output.
std::string initial_measured_line(int e,
                                  int num_meas,
                                  const math::Vector& ti,
                                  const math::Matrix& init_vals,
                                  const math::IntVector& meas_vars) {
  std::string text = strprintf("\n%4d  %12g", kInitialPoint, ti(e));
  for (int l = 1; l <= num_meas; ++l) {
    text += strprintf("  %12g", init_vals(e, meas_vars(l)));
  }
  text += "\n";
  return text;
}

// One intercorrelation entry in its "%13g " field; the placeholder takes the
// field of one that is undefined.
std::string correlation_entry(const math::Matrix& var, int k, int l) {
  const double correlation = intercorrelation(var, k, l);
  if (std::isnan(correlation)) return strprintf("%13s ", kUndefinedCorrelation);
  return strprintf("%13g ", correlation);
}

}  // namespace

// When the product of the two variances underflows or overflows although
// both are finite and nonzero, the roots are taken one by one instead; a zero
// or non-finite variance, or a quotient that is not finite, has no meaningful
// correlation.
double intercorrelation(const math::Matrix& var, int k, int l) {
  const double vk = std::fabs(var(k, k));
  const double vl = std::fabs(var(l, l));
  if (vk == 0.0 || vl == 0.0 || !std::isfinite(vk) || !std::isfinite(vl)) return std::nan("");
  double denominator = std::sqrt(std::fabs(var(k, k) * var(l, l)));
  if (denominator == 0.0 || !std::isfinite(denominator)) {
    denominator = std::sqrt(vk) * std::sqrt(vl);
  }
  const double correlation = var(k, l) / denominator;
  if (!std::isfinite(correlation)) return std::nan("");
  return correlation;
}

std::string problem_data_text(const std::string& datafile,
                              const std::string& datatitle,
                              const std::string& datadate,
                              int num_eqns,
                              int num_meas,
                              int num_parms,
                              int num_contls,
                              int num_exps,
                              int num_out_points,
                              const math::IntVector& meas_vars,
                              double abs_tol,
                              double rel_tol,
                              double h_init,
                              double conv_nr,
                              double conv_ql,
                              problem::Method method) {
  assert(num_meas >= 1 && meas_vars.size() >= num_meas);
  std::string text = strprintf("datafile= %s\n", datafile.c_str());
  text += strprintf("datatitle= %s\n", datatitle.c_str());
  text += strprintf("datadate= %s\n", datadate.c_str());
  text += "Problem data\n";
  text += strprintf("Number of system equations           = %d\n", num_eqns);
  text += strprintf("Number of measureable concentrations = %d\n", num_meas);
  text += strprintf("Measurable variables= %d", meas_vars(1));
  for (int l = 2; l <= num_meas; ++l) text += strprintf(", %d", meas_vars(l));
  text += "\n";
  text += strprintf("Number of parameters                 = %d\n", num_parms);
  text += strprintf("Number of control parameters         = %d\n", num_contls);
  text += strprintf("Number of experiments                = %d\n", num_exps);
  text += strprintf("Number of equally spaced points for final outputs= %d\n", num_out_points);
  text += "Absolute and relative tolerances for integrations by dverk\n";
  text += strprintf("5th/6th order Runge-Kutta method     = %g, %g\n", abs_tol, rel_tol);
  text += strprintf("Initial step size Runge-Kutta method = %g\n", h_init);
  text += strprintf("Fractional convergence criteria Newton-Ralphson   = %g\n", conv_nr);
  text += strprintf("Fractional convergence criteria quasilinearization= %g\n", conv_ql);
  if (method == problem::Method::explicit_rk) {
    text += "Verner's 5th/6th order explicit Runge-Kutta integration method is used\n";
  } else if (method == problem::Method::bdf) {
    text += "Variable-order BDF integration method (SUNDIALS CVODE, analytic Jacobians) is used\n";
  } else if (method == problem::Method::exact) {
    text += "Exact integration by the eigen-decomposition of the rate matrix is used\n";
  } else {
    text += "Stiffly accurate generalized Runge-Kutta integration method SGRK23 is used\n";
  }
  text += "\n\n";
  return text;
}

std::string experimental_data_text(int num_exps,
                                   int num_eqns,
                                   int num_meas,
                                   const math::Vector& ti,
                                   const math::Matrix& init_vals,
                                   const math::IntVector& num_pts,
                                   const math::TimeTable& time,
                                   const math::MeasTable& yexp) {
  assert(num_eqns >= 1 && num_meas >= 1);
  std::string text = "\n";
  text += "        time              experimental data";
  for (int e = 1; e <= num_exps; ++e) {
    text += "\n";
    text += strprintf("ti[%d]=%g ", e, ti(e));
    for (int j = 1; j <= num_eqns - 1; ++j) {
      text += strprintf("init_vals[%d][%d]=%g ", e, j, init_vals(e, j));
    }
    text += strprintf("init_vals[%d][%d]=%g\n", e, num_eqns, init_vals(e, num_eqns));
    for (int k = 1; k <= num_pts(e); ++k) {
      text += strprintf("time[%d][%d]=%g ", e, k, time(e)(k));
      for (int l = 1; l <= num_meas - 1; ++l) {
        text += strprintf("yexp[%d][%d][%d]=%g ", e, k, l, yexp(e)(k, l));
      }
      text += strprintf("yexp[%d][%d][%d]=%g\n", e, k, num_meas, yexp(e)(k, num_meas));
    }
  }
  text += "\n\n";
  return text;
}

std::string network_text(int num_parms,
                         const math::IntVector& reactant,
                         const math::IntVector& product,
                         const math::Vector& parameter) {
  std::string text =
      "First order reaction network definition and initial estimates of parameters\n";
  for (int i = 1; i <= num_parms; ++i) {
    text += strprintf("Rate constant[%d] for component %d reacting to component %d =%g\n", i,
                      reactant(i), product(i), parameter(i));
  }
  text += "\n";
  return text;
}

std::string initial_integration_text(int num_exps,
                                     int num_eqns,
                                     const math::IntVector& num_pts,
                                     const math::TimeTable& time,
                                     const math::Solutions& solutions) {
  assert(num_eqns >= 1);
  std::string text = "Integration of system equations with inital guesses\n";
  text += "dataset, point No., time, values\n";
  for (int e = 1; e <= num_exps; ++e) {
    for (int k = 1; k <= num_pts(e); ++k) {
      text += strprintf("%d, %d, %g", e, k, time(e)(k));
      for (int j = 1; j <= num_eqns - 1; ++j) text += strprintf(", %g", solutions(e)(k, j));
      text += strprintf(", %g\n", solutions(e)(k, num_eqns));
    }
  }
  return text;
}

std::string final_results_text(int pass,
                               int num_measurements,
                               double ssr,
                               int dof,
                               double variance,
                               int num_exps,
                               int /*num_eqns*/,
                               int num_meas,
                               const math::Vector& ti,
                               const math::Matrix& init_vals,
                               const math::IntVector& num_pts,
                               const math::TimeTable& time,
                               const math::IntVector& meas_vars,
                               const math::MeasTable& yexp,
                               const math::Solutions& calculated,
                               int num_parms,
                               const math::Vector& parameter,
                               const math::Vector& std_dev,
                               const math::Vector& percent_dev,
                               const math::Vector& lower_limit,
                               const math::Vector& upper_limit,
                               const math::Matrix& var) {
  assert(pass == kFirstPass || pass == kSecondPass);
  assert(num_meas >= 1 && meas_vars.size() >= num_meas);
  std::string text = "\n";
  text += strprintf("number of measurements =%d\n", num_measurements);
  text += strprintf("residual sum of squares=%g\n", ssr);
  text += strprintf("degrees of freedom     =%d\n", dof);
  text += strprintf("variance               =%g\n", variance);
  text += "\nFinal Results from Parameter Estimation in Ordinary Differential\n";
  text += "Equations by Quasilinearization\n\n";

  text += "Experimental Data\n";
  for (int e = 1; e <= num_exps; ++e) {
    text += strprintf("Dataset No %d\n", e);
    text += strprintf("%4d  %12g  ", kInitialPoint, ti(e));
    for (int l = 1; l <= num_meas; ++l) {
      text += strprintf("%12g  ", init_vals(e, meas_vars(l)));
    }
    for (int k = 1; k <= num_pts(e); ++k) {
      text += strprintf("\n%4d  %12g  ", k, time(e)(k));
      for (int l = 1; l <= num_meas; ++l) text += strprintf("%12g  ", yexp(e)(k, l));
    }
    text += "\n";
  }

  text += "\nCalculated Best Solutions\n";
  for (int e = 1; e <= num_exps; ++e) {
    text += strprintf("Dataset %4d\n", e);
    text += initial_measured_line(e, num_meas, ti, init_vals, meas_vars);
    for (int k = 1; k <= num_pts(e); ++k) {
      text += strprintf("%4d,  %12g", k, time(e)(k));
      for (int l = 1; l <= num_meas; ++l) {
        text += strprintf(", %12g", calculated(e)(k, meas_vars(l)));
      }
      text += "\n";
    }
  }

  text += "\nResidual Errors: data values minus calculated values\n";
  for (int e = 1; e <= num_exps; ++e) {
    for (int k = 1; k <= num_pts(e); ++k) {
      text += strprintf("\n%4d  %12g  ", k, time(e)(k));
      for (int l = 1; l <= num_meas; ++l) {
        text += strprintf("%12g  ", yexp(e)(k, l) - calculated(e)(k, meas_vars(l)));
      }
    }
  }

  text += "\n\nStatistics are calculated using unit weighting factors in both cases\n";
  if (pass == kFirstPass) {
    text += "Output of fitting results using weighting factors = 1/ymeas^2\n";
  } else {
    text += "Output of fitting results using unit weighting factors\n";
  }

  text += "\nFinal Parameters and Statistics\n";
  text += "                                                             95% Confidence Interval\n";
  text += "                            standard      percent of           lower           upper\n";
  text += "   k       parameter       deviation       parameter           limit           limit\n";
  for (int k = 1; k <= num_parms; ++k) {
    text += strprintf("%4d   %13g  ", k, parameter(k));
    text += strprintf(" %13g   %13g  ", std_dev(k), percent_dev(k));
    text += strprintf(" %13g   %13g\n", lower_limit(k), upper_limit(k));
  }

  text += "\nMatrix of Parameter Intercorrelations: var[k][l]/(var[k][k]*var[l][l])^0.5\n";
  for (int k = 1; k <= num_parms; ++k) {
    for (int l = 1; l <= k; ++l) text += correlation_entry(var, k, l);
    text += "\n";
  }
  if (pass == kFirstPass) text += "\n\n";
  return text;
}

std::string equally_spaced_text(int num_exps,
                                int /*num_eqns*/,
                                int num_meas,
                                int num_out_points,
                                const math::IntVector& meas_vars,
                                const math::Vector& ti,
                                const math::Matrix& init_vals,
                                const math::IntVector& num_pts,
                                const math::TimeTable& time,
                                const math::Solutions& solutions) {
  assert(num_meas >= 1 && meas_vars.size() >= num_meas && num_out_points >= 1);
  std::string text = "\nEqually spaced output\n";
  for (int e = 1; e <= num_exps; ++e) {
    assert(num_pts(e) >= 1);
    text += strprintf("Dataset %4d\n", e);
    text += initial_measured_line(e, num_meas, ti, init_vals, meas_vars);
    const double spacing = (time(e)(num_pts(e)) - ti(e)) / num_out_points;
    double t = ti(e);
    for (int k = 1; k <= num_out_points; ++k) {
      t = t + spacing;
      text += strprintf("%4d,  %12g", k, t);
      for (int l = 1; l <= num_meas; ++l) {
        text += strprintf(", %12g", solutions(e)(k, meas_vars(l)));
      }
      text += "\n";
    }
  }
  text += "\n\n\n";
  return text;
}

double equally_spaced_line_bytes(int num_meas) {
  return kSpacedLineBytes + kSpacedColumnBytes * num_meas;
}

std::string exact_tally_text(long integrations,
                             long fallbacks,
                             long shifted_ill_conditioned,
                             long shifted_lost) {
  return strprintf(
      "\nExact integration: %ld integrations, %ld of them for ill-conditioned eigenvectors and a "
      "negative rate constant or initial value (Pade matrix exponentials or the series on the "
      "state), %ld by exponentials of the shifted rate matrix "
      "(%ld for ill-conditioned eigenvectors, %ld for concentrations below the rounding "
      "error of the eigenvectors)\n",
      integrations, fallbacks, shifted_ill_conditioned + shifted_lost, shifted_ill_conditioned,
      shifted_lost);
}

void report_problem_data(const std::string& results_file,
                         const problem::Problem& p,
                         problem::Method method) {
  platform::append_results(
      results_file,
      problem_data_text(p.datafile, p.datatitle, p.datadate, p.num_eqns, p.num_meas, p.num_parms,
                        p.num_contls, p.num_exps, p.num_out_points, p.meas_vars, p.abs_tol,
                        p.rel_tol, p.h_init, p.conv_nr, p.conv_ql, method));
}

void report_experimental_data(const std::string& results_file,
                              const problem::Network& network,
                              const problem::Experiments& x) {
  platform::append_results(results_file,
                           experimental_data_text(x.num_exps, network.num_eqns, x.num_meas, x.ti,
                                                  x.init_vals, x.num_pts, x.time, x.yexp));
}

void report_network(const std::string& results_file,
                    int num_parms,
                    const math::IntVector& reactant,
                    const math::IntVector& product,
                    const math::Vector& parameter) {
  platform::append_results(results_file, network_text(num_parms, reactant, product, parameter));
}

void report_initial_integration(const std::string& results_file,
                                int num_exps,
                                int num_eqns,
                                const math::IntVector& num_pts,
                                const math::TimeTable& time,
                                const math::Solutions& solutions) {
  platform::append_results(results_file,
                           initial_integration_text(num_exps, num_eqns, num_pts, time, solutions));
}

void report_final_results(const std::string& results_file,
                          int pass,
                          const FitStatistics& s,
                          const problem::Network& network,
                          const problem::Experiments& x,
                          const math::Solutions& calculated,
                          const math::Vector& parameter) {
  platform::append_results(
      results_file,
      final_results_text(pass, s.num_measurements, s.ssr, s.dof, s.variance, x.num_exps,
                         network.num_eqns, x.num_meas, x.ti, x.init_vals, x.num_pts, x.time,
                         x.meas_vars, x.yexp, calculated, network.num_parms, parameter, s.std_dev,
                         s.percent_dev, s.lower_limit, s.upper_limit, s.var));
}

void report_equally_spaced(const std::string& results_file,
                           const problem::Network& network,
                           const problem::Experiments& x,
                           int num_out_points,
                           const math::Solutions& solutions) {
  platform::append_results(
      results_file,
      equally_spaced_text(x.num_exps, network.num_eqns, x.num_meas, num_out_points, x.meas_vars,
                          x.ti, x.init_vals, x.num_pts, x.time, solutions));
}

}  // namespace reports
