// The blocks of the results file. Each *_text function builds a block as a
// string; each report_* appends it to the results file (open "a", write,
// close). A results file that cannot be written ends the run with a fatal error.
#pragma once

#include <string>

#include "input/problem.h"
#include "math/one_based.h"
#include "odeverc/integrate.h"

namespace reports {

// Appends text to the results file, or ends the run with a fatal error.
void append_block(const std::string& results_file, const std::string& text);

void report_problem_data(const std::string& results_file, const std::string& datafile,
                         const std::string& datatitle, const std::string& datadate,
                         int num_eqns, int num_meas, int num_parms, int num_contls,
                         int num_exps, int num_out_points, const math::IntVector& meas_vars,
                         double abs_tol, double rel_tol, double h_init, double conv_nr,
                         double conv_ql, int stiff_method);

void report_experimental_data(const std::string& results_file, int num_exps, int num_eqns,
                              int num_meas, const math::Vector& ti,
                              const math::Matrix& init_vals, const math::IntVector& num_pts,
                              const input::TimeTable& time, const input::MeasTable& yexp);

void report_network(const std::string& results_file, int num_parms,
                    const math::IntVector& reactant, const math::IntVector& product,
                    const math::Vector& parameter);

void report_initial_integration(const std::string& results_file, int num_exps, int num_eqns,
                                const math::IntVector& num_pts, const input::TimeTable& time,
                                const odeverc::Solutions& solutions);

void report_final_results(const std::string& results_file, int pass, int num_measurements,
                          double ssr, int dof, double variance, int num_exps, int num_eqns,
                          int num_meas, const math::Vector& ti, const math::Matrix& init_vals,
                          const math::IntVector& num_pts, const input::TimeTable& time,
                          const math::IntVector& meas_vars, const input::MeasTable& yexp,
                          const odeverc::Solutions& calculated, int num_parms,
                          const math::Vector& parameter, const math::Vector& std_dev,
                          const math::Vector& percent_dev, const math::Vector& lower_limit,
                          const math::Vector& upper_limit, const math::Matrix& var);

void report_equally_spaced(const std::string& results_file, int num_exps, int num_eqns,
                           int num_meas, int num_out_points, const math::IntVector& meas_vars,
                           const math::Vector& ti, const math::Matrix& init_vals,
                           const math::IntVector& num_pts, const input::TimeTable& time,
                           const odeverc::Solutions& solutions);

}  // namespace reports
