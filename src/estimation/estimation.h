// The estimation driver: the integrator question, the first report blocks,
// two passes of Newton-Raphson and quasilinearization searches (1/y² weights,
// then unit weights), their statistics and final reports.
#pragma once

#include <string>

namespace estimation {

// Runs the whole estimation on input::problem and ends the program with exit
// status 0. Never returns.
[[noreturn]] void estimate_parameters(const std::string& results_file);

}  // namespace estimation
