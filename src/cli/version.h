// The program version and the commit it was built from, for --version and
// the machine-readable outputs.
#pragma once

#include <string>

namespace cli {

// The CMake project version, e.g. "0.1.0".
const char* program_version();

// `git describe --always --dirty` at configure time, or "unknown" when the
// sources were built without their git history.
const char* git_commit();

// "ratefit 0.1.0 (commit 1a2b3c4)".
std::string version_line();

}  // namespace cli
