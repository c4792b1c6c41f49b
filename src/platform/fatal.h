// The one way a run ends abnormally: a message on the console and in the
// error file, a pause for Enter, exit status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Name of the error file written in the working directory.
inline constexpr const char* kErrorFileName = "ratefit.err";

// Names a file that the error file must never overwrite (the data file, the
// results file): when the error file is that file, it is not written.
void protect_from_error_file(const std::string& name);

// Writes "\nFatal run-time error:\n", the message line and an empty line to
// the console, the message to the error file, then "\n\nPress Enter...\n",
// waits for Enter (the end of the input counts) and exits with status 1.
// While a FatalCatcher is alive, fatal_error on the calling thread throws
// RecoverableError with its message instead (no console text, no error file).
[[noreturn]] void fatal_error(std::string_view message);

// A fatal error that a FatalCatcher turned into an exception.
class RecoverableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes fatal_error recoverable on this thread for the object's lifetime
// (scopes nest). Used where a failure has an answer: a damped search that
// tries a point whose integration fails, and a start of a multi-start fit,
// which the table reports as failed while the others go on.
class FatalCatcher {
 public:
  FatalCatcher();
  ~FatalCatcher();
  FatalCatcher(const FatalCatcher&) = delete;
  FatalCatcher& operator=(const FatalCatcher&) = delete;
};

}  // namespace platform
