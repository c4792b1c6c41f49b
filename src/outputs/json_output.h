// The fit record as one JSON document: program, data file and its SHA-256,
// settings, and per pass the searches, statistics, parameters with their
// limits and the correlation matrix, then the overall status.
#pragma once

#include <string>
#include <string_view>

#include "reports/fit_record.h"

namespace outputs {

// The document, indented, ending with a line end. A number that is not
// finite is written as null and named in "notes" with its path; text from
// the data file that is not valid UTF-8 has its bad bytes replaced by U+FFFD,
// so the output is always valid JSON. A `run_id` that is not empty is the
// "run_id" member, which the CSV folder's manifest of the same run holds too.
std::string fit_json(const reports::FitRecord& record, std::string_view run_id = "");

}  // namespace outputs
