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

// How fatal_error ends a run started from the command line with a data file
// (batch mode): the text goes to standard error and nothing waits for Enter.
// Off (the dialogue) by default.
void set_batch_mode(bool batch);

// The error file fatal_error writes; kErrorFileName by default. A batch run
// names one of its own so that concurrent runs never share it.
void set_error_file(const std::string& name);

// A line (with its line end) that the error file starts with, so that a
// later run can tell an error file it may remove or replace: with one set, a
// file of that name that is not empty and starts otherwise is never
// written. Empty (the dialogue's ratefit.err, message only) by default.
void set_error_file_first_line(const std::string& line);

// The exit status of fatal_error; 1 by default. A batch run sets 3 while it
// reads and checks the data file, so that a script can tell a bad data file
// from a fit that failed.
void set_fatal_exit_status(int status);

// Writes "\nFatal run-time error:\n", the message line and an empty line to
// the console, the message to the error file (never through a link, into a
// pipe or a device: the console then has the only copy), then
// "\n\nPress Enter...\n", waits for Enter (the end of the input counts, and
// so does a line longer than an answer may be) and exits with status 1. The
// message is followed by the phrases of the context frames that are set
// (platform/context.h). In batch mode the text (without the Enter prompt)
// goes to standard error and the run exits at once with the status set above.
// While a FatalCatcher is alive, fatal_error on the calling thread throws
// RecoverableError with the whole message instead (no console text, no
// error file, no hook).
[[noreturn]] void fatal_error(std::string_view message);

// A hook that fatal_error calls first with the whole message; when it
// returns, the run ends as above. The fuzz targets set one that throws, so
// that a fatal error ends one input instead of the process. nullptr (the
// default) for none.
using FatalHook = void (*)(const std::string& message);
void set_fatal_hook(FatalHook hook);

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
