// Reading the data file into the problem record, and the checks that the
// record must pass before the estimation starts.
#pragma once

#include <string>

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

// Ends the run with a fatal error when the stiff integrator's working memory
// for the largest system (n = N·(P+2)) would exceed a sane bound.
void check_stiff_memory(int num_eqns, int num_parms);

}  // namespace input
