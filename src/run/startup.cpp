// The run sequence (placeholder until the start-up lands).
#include "run/startup.h"

#include <cstdlib>

namespace run {

void run_program() { std::exit(0); }

}  // namespace run
