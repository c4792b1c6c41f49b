// The estimation driver: the integrator question, the first report blocks,
// two passes of Newton-Raphson and quasilinearization searches (1/y² weights,
// then unit weights), their statistics and final reports.
#pragma once

#include <string>

#include "estimation/fit_options.h"
#include "reports/fit_record.h"

namespace estimation {

inline constexpr int kMaxNrIterations = 100;
inline constexpr int kMaxQlIterations = 50;

// Names of the two searches, as the fit record and the progress display give them.
inline constexpr const char* kNewtonRaphsonName = "Newton-Raphson";
inline constexpr const char* kQuasilinearizationName = "quasilinearization";

// Told about the searches of a run as they go (the command line's progress
// display). Every call comes between two iterations, never from an integration.
class SearchObserver {
 public:
  virtual ~SearchObserver() = default;
  virtual void search_started(int pass, const char* search) = 0;
  // After each iteration; row.ssr is the sum of squares the iteration started from.
  virtual void iteration_done(int pass, const char* search, const reports::IterationRow& row) = 0;
  virtual void search_done(int pass, const reports::SearchRecord& search) = 0;
};

struct RunSettings {
  int stiff_method = 0;  // 0 explicit, 1 stiff (the answer of the integrator question)
  // When set, gets one PassRecord per pass (searches with their history,
  // statistics, parameters, correlations, residuals, equally spaced curves).
  reports::FitRecord* record = nullptr;
  SearchObserver* observer = nullptr;
  // Damped search, multi-start and profile limits; all off by default. The
  // multi-start table and the profile block follow the final results of pass
  // 2, and go into the record's starts and profiles when a record is given.
  FitOptions fit;
};

// The estimation of estimate_parameters with the integrator given: the report
// blocks and both passes on input::problem, appended to results_file. Returns
// when the second pass is reported. The history of the searches is gathered
// only when a record or an observer is given; the results file is the same
// either way.
void run_estimation(const std::string& results_file, const RunSettings& settings);

// The dialogue: asks the integrator question and runs the whole estimation
// on input::problem; the dialogue then ends with exit status 0. The fit
// options are read from the environment (fit_options_from_environment).
void estimate_parameters(const std::string& results_file);

// The same with the fit options given: robust takes damped steps where the
// plain ones fail, starts and start_index fit the starts first and begin the
// passes at the best one, profile adds the profile limits; the multi-start
// table and the profile block follow the final results of pass 2.
void estimate_parameters(const std::string& results_file, const FitOptions& options);

}  // namespace estimation
