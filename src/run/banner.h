// The banner shown at start-up and written at the top of the results file.
#pragma once

#include <string>

namespace run {

enum class Destination { console, file };

// The 22 pieces of the banner, concatenated.
std::string banner_text();

// Writes the banner to the console, or appends it to the file `file_name`
// (opened for appending, written, closed); the name is ignored for the
// console. A file that cannot be written ends the run with a fatal error.
void write_banner(Destination destination, const std::string& file_name);

}  // namespace run
