// The banner (reports/banner.h) on the console at start-up and at the top of
// the results file.
#pragma once

#include <string>

namespace run {

enum class Destination { console, file };

// Writes the banner to the console, or appends it to the results file
// `file_name` (platform::append_results); the name is ignored for the console.
void write_banner(Destination destination, const std::string& file_name);

}  // namespace run
