// The estimation driver: the integrator question, the first report blocks,
// two passes of Newton-Raphson and quasilinearization searches (1/y² weights,
// then unit weights), their statistics and final reports.
#pragma once

#include <string>

#include "estimation/fit_options.h"

namespace estimation {

// Runs the whole estimation on input::problem and ends the program with exit
// status 0. Never returns.
// The fit options are read from the environment (fit_options_from_environment).
[[noreturn]] void estimate_parameters(const std::string& results_file);

// The same with the fit options given: robust takes damped steps where the
// plain ones fail, starts and start_index fit the starts first and begin the
// passes at the best one, profile adds the profile limits; the multi-start
// table and the profile block follow the final results of pass 2.
[[noreturn]] void estimate_parameters(const std::string& results_file,
                                      const FitOptions& options);

}  // namespace estimation
