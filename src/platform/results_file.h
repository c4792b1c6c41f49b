// The results file, held by the run from its creation to the end: an
// advisory lock keeps a second run from mixing its results into it, and
// every append first checks that the name still designates the file created.
// append_results is the one way text gets into it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ResultsFileOpen {
  held,    // created or emptied, and locked for this run
  in_use,  // another run holds it: left as it was
  link,    // the name is a symbolic link: not opened
  failed,  // it could not be opened, locked or emptied (errno tells why)
};

// Creates `name` (or empties the existing file once it is locked) and holds
// it with an exclusive flock until the program ends (unlocked where the file
// system has no flock). Only one results file is
// held at a time; opening another releases the first.
ResultsFileOpen open_results_file(const std::string& name);

// True when `name` is the results file held by this run.
bool is_results_file(const std::string& name);

// Appends text to the held results file through its descriptor (O_APPEND)
// once the device and inode the name designates match the held file's.
// A file that was deleted, renamed or replaced ends the run with a fatal
// error without writing anything; a failed write returns false (errno set).
bool append_to_results_file(std::string_view text);

// Appends text to the results file `name` (platform::append_to_file: the
// held file when it is that one), or ends the run with the fatal error
// `cannot append to the results file "name": reason`. Every block of the
// results file is written through this function.
void append_results(const std::string& name, std::string_view text);

// Drops the hold (tests; the end of the program drops it too).
void release_results_file();

}  // namespace platform
