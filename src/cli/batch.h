// A run from the command line with a data file: no question, no key wait,
// progress on standard error, the results file as the dialogue writes it and
// the optional CSV, JSON and HTML outputs beside it.
#pragma once

#include <string>

#include "cli/options.h"
#include "problem/problem.h"
#include "reports/fit_record.h"
#include "run/startup.h"

namespace cli {

// Runs the fit that `options` describe and returns the exit status (kExit*).
// A fatal error on the way ends the program from within (status 1, or 3 for
// the data file).
int run_batch(const Options& options);

// The batch run's start-up steps: the names of `options`, its
// --coefficients, a data file that is a pipe or device read whole, and
// kExitDataFile for a failure while the data file is read and checked. The
// data file's SHA-256 goes into data_sha256 (which, like options, must
// outlive the steps) once its body has been read.
run::StartupSteps startup_steps(const Options& options, std::string& data_sha256);

// The first clash among the names of the run's outputs, the data file and
// the CSV folder ("--report x: names the same file as --json x"), or "" when
// every output names a file of its own. Looks at the files, writes nothing.
std::string output_name_clash(const Options& options);

// Settings, counts and measured values of the problem p, for the record.
void fill_record_header(reports::FitRecord& record,
                        const Options& options,
                        const problem::Problem& p);

// "converged" when every search of every pass converged, else "not converged".
std::string fit_status(const reports::FitRecord& record);

// Entry point: the dialogue without arguments, otherwise the command line.
int main(int argc, char** argv);

}  // namespace cli
