// Reading the data file into a problem, and the checks that the problem must
// pass before the estimation starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "problem/problem.h"

namespace input {

// The note the data reader makes, in reading order, for every measured value
// of 0 (whose weighting factor is then 1 instead of 1/y²).
inline constexpr std::string_view kZeroWeightNote = "A weighting factor set equal to 1, yexp=0\n";

// Takes the reader's notes (kZeroWeightNote lines) as they fall due: at the
// end of the data and before the read fails, so that a caller that appends
// them to its results file at once has them where one note per value read
// would stand. An empty sink drops them.
using NoteSink = std::function<void(const std::string& notes)>;

// The bytes of one line of the equally spaced report with num_meas measured
// columns (reports::equally_spaced_line_bytes): the checks bound the equally
// spaced output with it.
using LineBytes = double (*)(int num_meas);

// Opens datafile as `file` and reads lines 1 and 2 into datatitle and
// datadate of the problem returned. The file stays open for
// read_problem_body. A file that cannot be opened ends the run with a fatal
// error naming it and the reason.
problem::Problem read_data_header(platform::TextFile& file, const std::string& datafile);

// A problem holding `datafile` and lines 1 and 2 of `file` (with their line
// ends) as datatitle and datadate; a line the file does not have is "".
problem::Problem read_header_lines(platform::TextFile& file, const std::string& datafile);

// `record` (with datafile, datatitle and datadate already set) completed from
// the rest of `file`: everything after line 2, up to the last measured value
// and no further, the weights wf computed. Every measured value of 0 gives
// one note to `notes`, in reading order. Malformed data end the run with a
// fatal error naming the line, the field and the text found.
problem::Problem read_problem_body(platform::TextFile& file,
                                   problem::Problem record,
                                   const NoteSink& notes);

// Every fault of `record` that the estimation cannot run with, one line of
// text each; empty when there is none. The memory estimates are held to
// platform::kMemoryLimitBytes.
std::vector<std::string> find_problem_faults(const problem::Problem& record, LineBytes line_bytes);

// Checks the problem once, before the estimation; every fault found is one
// line of a single fatal error.
void validate_problem(const problem::Problem& record, LineBytes line_bytes);

}  // namespace input
