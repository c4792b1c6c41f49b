// The blocks of the results file. Each *_text function builds a block as a
// string; each report_* appends it to the results file through
// platform::append_results (a results file that cannot be written ends the
// run with a fatal error).
#pragma once

#include <string>
#include <string_view>

#include "math/one_based.h"
#include "math/tables.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace reports {

// Text of an intercorrelation entry whose variances multiply to 0 or to a
// value that is not finite, or whose quotient is not finite; it is written in
// the same 13-character field as the numbers.
inline constexpr const char* kUndefinedCorrelation = "undefined";

// var(k, l) / sqrt(|var(k, k) * var(l, l)|), the intercorrelation the
// results file shows; NaN where it shows kUndefinedCorrelation.
double intercorrelation(const math::Matrix& var, int k, int l);

// Pure builders: each returns the exact text of one block. They assume
// num_eqns >= 1 and num_meas >= 1 (the input validation guarantees it) and
// that every table has the shape the counts give; equally_spaced_text
// also needs num_out_points >= 1 and at least one time per experiment.

// Files, counts, measured components, tolerances, criteria and the integrator.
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
                              problem::Method method);

// The closing line of a run with the exact method: how many integrations it
// made, how many of them took the fallback for a negative rate constant or
// initial value (Padé exponentials or the series on the state), and how many the
// exponentials of the shifted rate matrix, for ill-conditioned eigenvectors
// or for concentrations the eigenvectors' rounding had lost.
std::string exact_tally_text(long integrations,
                             long fallbacks,
                             long shifted_ill_conditioned,
                             long shifted_lost);

// Initial time and values of every experiment, then one line per point with its
// time and every measured value.
std::string experimental_data_text(int num_exps,
                                   int num_eqns,
                                   int num_meas,
                                   const math::Vector& ti,
                                   const math::Matrix& init_vals,
                                   const math::IntVector& num_pts,
                                   const math::TimeTable& time,
                                   const math::MeasTable& yexp);

// One line per reaction: reactant, product and the initial rate constant.
std::string network_text(int num_parms,
                         const math::IntVector& reactant,
                         const math::IntVector& product,
                         const math::Vector& parameter);

// One comma-separated line per point: experiment, point, time, all N
// concentrations of solutions(e)(k, 1 .. num_eqns).
std::string initial_integration_text(int num_exps,
                                     int num_eqns,
                                     const math::IntVector& num_pts,
                                     const math::TimeTable& time,
                                     const math::Solutions& solutions);

// The statistics of a fitted pass, always with unit weights (computed by the
// estimation's compute_statistics).
struct FitStatistics {
  double ssr = 0.0;          // residual sum of squares
  int num_measurements = 0;  // measurement points over all experiments
  int dof = 0;               // measured values less rate constants
  double variance = 0.0;     // ssr / dof
  math::Matrix var;          // covariance matrix of the rate constants, P × P
  math::Vector std_dev;      // sqrt(|var(k, k)|)
  math::Vector percent_dev;  // 100 · std_dev / parameter, 0 for a zero parameter
  math::Vector lower_limit;  // parameter - 1.96 · std_dev
  math::Vector upper_limit;  // parameter + 1.96 · std_dev
};

// Statistics, data, calculated values and residuals of the measured components
// (entries meas_vars(l) of calculated(e)(k, .)), the parameter table and the
// lower triangle of var(k, l) / sqrt(|var(k, k) * var(l, l)|); an entry whose
// variances multiply to 0 (or to inf or NaN) is written as kUndefinedCorrelation.
// Pass 1 ends with two empty lines, pass 2 right after the matrix. num_eqns is
// not used.
std::string final_results_text(int pass,
                               int num_measurements,
                               double ssr,
                               int dof,
                               double variance,
                               int num_exps,
                               int num_eqns,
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
                               const math::Matrix& var);

// The measured components at the equally spaced times t = ti(e) + Δ, + Δ, ...
// with Δ = (time(e)(num_pts(e)) - ti(e)) / num_out_points, accumulated by
// repeated addition. num_eqns is not used.
std::string equally_spaced_text(int num_exps,
                                int num_eqns,
                                int num_meas,
                                int num_out_points,
                                const math::IntVector& meas_vars,
                                const math::Vector& ti,
                                const math::Matrix& init_vals,
                                const math::IntVector& num_pts,
                                const math::TimeTable& time,
                                const math::Solutions& solutions);

// Bytes of one line of equally_spaced_text ("%4d,  %12g", then ", %12g" for
// each of num_meas measured components, and the line end), at its widest for
// numbers of up to 12 characters; the input validation bounds the equally
// spaced output with it.
double equally_spaced_line_bytes(int num_meas);

// Each report_* appends the text of its builder above to results_file.

// The problem's files, counts and settings (problem_data_text).
void report_problem_data(const std::string& results_file,
                         const problem::Problem& p,
                         problem::Method method);

void report_experimental_data(const std::string& results_file,
                              const problem::Network& network,
                              const problem::Experiments& experiments);

void report_network(const std::string& results_file,
                    int num_parms,
                    const math::IntVector& reactant,
                    const math::IntVector& product,
                    const math::Vector& parameter);

void report_initial_integration(const std::string& results_file,
                                int num_exps,
                                int num_eqns,
                                const math::IntVector& num_pts,
                                const math::TimeTable& time,
                                const math::Solutions& solutions);

// final_results_text of the statistics s, the experiments, the solutions
// integrated at the rate constants `parameter` (num_parms of them).
void report_final_results(const std::string& results_file,
                          int pass,
                          const FitStatistics& s,
                          const problem::Network& network,
                          const problem::Experiments& experiments,
                          const math::Solutions& calculated,
                          const math::Vector& parameter);

void report_equally_spaced(const std::string& results_file,
                           const problem::Network& network,
                           const problem::Experiments& experiments,
                           int num_out_points,
                           const math::Solutions& solutions);

}  // namespace reports
