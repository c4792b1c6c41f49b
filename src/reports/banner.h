// The banner: shown on the console at start-up and written at the top of the
// results file.
#pragma once

#include <string>

namespace reports {

// The 22 pieces of the banner, concatenated.
std::string banner_text();

// The banner on the console.
void show_banner();

// Appends the banner to the results file `results_file`
// (platform::append_results).
void report_banner(const std::string& results_file);

}  // namespace reports
