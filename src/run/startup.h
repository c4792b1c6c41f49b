// The run sequence from start-up to the hand-off to the estimation driver,
// one for the dialogue and the batch run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "problem/problem.h"

namespace run {

// What the dialogue and the batch run do differently on the way to the
// problem. Every step may be left empty, and then does nothing.
struct StartupSteps {
  // Before the tables are built (the dialogue's notices of the modules).
  std::function<void()> before_tables;
  // After the tables are built and before the model routines are looked up
  // (the coefficient file: the dialogue's question, the batch run's
  // --coefficients; the dialogue's banner and key).
  std::function<void()> after_tables;
  // The data file's name (the dialogue asks for it), then, once its header
  // has been read, the results file's name.
  std::function<std::string()> data_file_name;
  std::function<std::string()> results_file_name;
  // A data file that is a pipe or a device is read whole first, so that the
  // bytes fitted are the bytes the caller sees in data_read (the batch run
  // hashes them); otherwise it is read as it streams in.
  bool read_devices_whole = false;
  // When set, a failure while the data file is read (its header, and its
  // body with the checks) ends the run with this exit status and its message
  // as it is, so that a script can tell a bad data file from a fit that failed.
  std::optional<int> data_file_status;
  // Called once the body has been read and the file closed, before the
  // checks; `whole` holds the bytes of a pipe or device read whole, else
  // nothing (the file is then still there under its name).
  std::function<void(const std::optional<std::string>& whole)> data_read;
};

// The problem read and checked, its results file created, held and headed
// by the banner and the zero-weight notes.
struct StartedRun {
  problem::Problem problem;
  std::string datafile;
  std::string results_file;
};

// The start-up of every run: the out-of-memory route, the console that
// outlives its reader, the character classes and the integrators' tables, the
// model routines, the data file's header, the results file (refused when it
// is the data file or this run's coefficient file), the banner into it, the
// body of the data file with its notes, and the checks. A failure throws
// platform::Error.
StartedRun start_up(const StartupSteps& steps);

// The dialogue's steps: notices, the coefficient question, the banner and
// key, and the two file names asked on the console.
StartupSteps dialogue_steps();

// Runs the whole dialogue and returns when the estimation is done (the
// program then ends with status 0); a failure throws platform::Error, which
// cli::main reports.
void run_program();

// Creates results_file empty, or ends the run with a fatal error when no name
// is given, when it is the data file `datafile`, or when it cannot be created.
void create_results_file(const std::string& results_file, const std::string& datafile);

}  // namespace run
