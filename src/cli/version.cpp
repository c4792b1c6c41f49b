// The program version and commit, passed in by the build as definitions.
#include "cli/version.h"

#ifndef RATEFIT_VERSION
#define RATEFIT_VERSION "unknown"
#endif
#ifndef RATEFIT_GIT_COMMIT
#define RATEFIT_GIT_COMMIT "unknown"
#endif

namespace cli {

const char* program_version() { return RATEFIT_VERSION; }

const char* git_commit() { return RATEFIT_GIT_COMMIT; }

std::string version_line() {
  return std::string("ratefit ") + program_version() + " (commit " + git_commit() + ")";
}

}  // namespace cli
