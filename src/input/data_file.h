// Reading the data file into the problem record, and the checks that the
// record must pass before the estimation starts.
#pragma once

#include <string>
#include <vector>

#include "input/problem.h"
#include "platform/files.h"

namespace input {

// Opens problem.datafile and reads lines 1 and 2 into datatitle and
// datadate. The file stays open for read_problem_data. A file that cannot be
// opened ends the run with a fatal error naming it and the reason.
void read_data_header();

// Reads the rest of the data file into `problem`, computes wf and appends
// "A weighting factor set equal to 1, yexp=0\n" to results_file for every
// measured value of 0, in reading order. Malformed data end the run with a
// fatal error naming the line, the field and the text found.
void read_problem_data(const std::string& results_file);

// Checks the record once, before the estimation; every problem found is one
// line of a single fatal error.
void validate_problem();

// The working pieces of the calls above, on an open file and a given record.

// A record holding `datafile` and lines 1 and 2 of `file` (with their line
// ends) as datatitle and datadate; a line the file does not have is "".
ProblemRecord read_header_lines(platform::TextFile& file, const std::string& datafile);

// `record` (with datafile, datatitle and datadate already set) completed from
// the rest of `file`: everything after line 2, up to the last measured value
// and no further. Zero measured values append their notes to results_file.
ProblemRecord read_problem_body(platform::TextFile& file,
                                ProblemRecord record,
                                const std::string& results_file);

// Every problem of `record` that the estimation cannot run with, one line of
// text each; empty when there is none. The memory estimates are held to
// platform::kMemoryLimitBytes.
std::vector<std::string> find_problem_faults(const ProblemRecord& record);

}  // namespace input
