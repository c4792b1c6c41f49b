// The optional coefficient file of the stiff method: written at start-up, it
// may replace only an earlier coefficient file, and no later file of the run
// may be it.
#pragma once

#include <string>

namespace run {

// Writes the SGRK23 coefficients to `name`. A file of that name that is not
// empty and is not a coefficient file (its first line differs) ends the run
// with a fatal error and is left as it was; so do a symbolic link and a file
// that cannot be written.
void write_coefficient_file(const std::string& name);

// Ends the run with a fatal error when `name`, given as the run's `role`
// ("data file", "results file"), is the coefficient file written by this run.
void refuse_coefficient_file(const std::string& name, const char* role);

}  // namespace run
