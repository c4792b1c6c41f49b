// The command-line parser called as main would call it: the program name
// first, then `args`.
#pragma once

#include <vector>

#include "cli/options.h"

namespace cli_testing {

inline cli::ParseOutcome parse(std::vector<const char*> args) {
  args.insert(args.begin(), "ratefit");
  return cli::parse_command_line(static_cast<int>(args.size()), args.data());
}

}  // namespace cli_testing
