// The estimation driver: the integrator question, the first report blocks,
// two passes of Newton-Raphson and quasilinearization searches (1/y² weights,
// then unit weights), their statistics and final reports.
#pragma once

#include <string>

#include "estimation/fit_options.h"
#include "estimation/normal.h"
#include "estimation/search.h"
#include "problem/method.h"
#include "problem/problem.h"
#include "reports/fit_record.h"

namespace estimation {

struct RunSettings {
  // The integration method: the integrator question's answer or RATEFIT_METHOD
  // in the dialogue, --method on the command line.
  problem::Method method = problem::Method::explicit_rk;
  // When set, gets one PassRecord per pass (searches with their history,
  // statistics, parameters, correlations, residuals, equally spaced curves).
  reports::FitRecord* record = nullptr;
  // When set, told the events of the searches and passes (the command
  // line's progress display), after the results file and the record.
  SearchListener* observer = nullptr;
  // When set, told how far the normal equations of each iteration, and the
  // normal matrices of the statistics and the profile block, have got (the
  // command line's progress display).
  NormalProgress* normal_progress = nullptr;
  // Damped search, multi-start and profile limits; all off by default. The
  // multi-start table and the profile block follow the final results of pass
  // 2, and go into the record's starts and profiles when a record is given.
  FitOptions fit;
};

// The estimation of estimate_parameters with the integrator given: the report
// blocks and both passes on p, appended to results_file. Returns when the
// second pass is reported. The driver writes p.parameter (the searches' rate
// constants, at the end those of pass 2) and p.wf (set to 1 after pass 1);
// the rest of p is only read. The history of the searches is gathered only
// when a record or an observer is given; the results file is the same either
// way.
void run_estimation(problem::Problem& p,
                    const std::string& results_file,
                    const RunSettings& settings);

// The dialogue: asks the integrator question and runs the whole estimation
// on p (written as run_estimation writes it); the dialogue then ends with
// exit status 0. The fit options are read from the environment
// (fit_options_from_environment).
void estimate_parameters(problem::Problem& p, const std::string& results_file);

// The same with the fit options given: robust takes damped steps where the
// plain ones fail, starts and start_index fit the starts first and begin the
// passes at the best one, profile adds the profile limits; the multi-start
// table and the profile block follow the final results of pass 2.
void estimate_parameters(problem::Problem& p,
                         const std::string& results_file,
                         const FitOptions& options);

}  // namespace estimation
