// The run sequence from start-up to the hand-off to the estimation driver.
#pragma once

#include <string>

namespace run {

// Runs the whole dialogue and returns when the estimation is done (the
// program then ends with status 0); a failure throws platform::Error, which
// cli::main reports.
void run_program();

// Creates results_file empty, or ends the run with a fatal error when no name
// is given, when it is the data file `datafile`, or when it cannot be created.
void create_results_file(const std::string& results_file, const std::string& datafile);

}  // namespace run
