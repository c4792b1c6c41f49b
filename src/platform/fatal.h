// The one way a run ends abnormally: a typed error thrown where the failure
// is found and caught at the entry point, which writes the message on the
// console and in the error file, pauses for Enter and ends with its status.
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

// How report_fatal_error ends a run started from the command line with a data file
// (batch mode): the text goes to standard error and nothing waits for Enter.
// Off (the dialogue) by default.
void set_batch_mode(bool batch);

// The error file report_fatal_error writes; kErrorFileName by default. A batch run
// names one of its own so that concurrent runs never share it.
void set_error_file(const std::string& name);

// A line (with its line end) that the error file starts with, so that a
// later run can tell an error file it may remove or replace: with one set, a
// file of that name that is not empty and starts otherwise is never
// written. Empty (the dialogue's ratefit.err, message only) by default.
void set_error_file_first_line(const std::string& line);

// The exit status of a fatal error unless the code that catches it on its
// way out decides another (the batch run: kExitDataFile while it reads and
// checks the data file).
inline constexpr int kFatalExitStatus = 1;

// A failure that ends the run: the whole message (with the phrases of the
// context frames that were set where it was found, platform/context.h) and
// the exit status it ends the run with. Thrown by fatal_error below the
// entry points; where a failure has an answer (a damped search's trial
// point, a start of a multi-start fit, a profile point) the code catches it,
// and otherwise the entry point does and calls report_fatal_error.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int exit_status = kFatalExitStatus)
      : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const noexcept { return exit_status_; }

 private:
  int exit_status_;
};

// Throws Error with the message followed by the phrases of the context frames
// set on the calling thread, and kFatalExitStatus.
[[noreturn]] void fatal_error(std::string_view message);

// How an entry point ends the run with `error`: writes "\nFatal run-time
// error:\n", the message line and an empty line to the console, the message
// to the error file (never through a link, into a pipe or a device, never
// over a protected file: the console then has the only copy), then
// "\n\nPress Enter...\n" and waits for Enter (the end of the input counts,
// and so does a line longer than an answer may be). In batch mode the text
// (without the Enter prompt) goes to standard error and nothing waits.
// Returns the exit status to end with: the error's.
int report_fatal_error(const Error& error);

}  // namespace platform
