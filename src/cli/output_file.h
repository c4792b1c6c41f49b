// Output files that are complete or absent: the text goes to a new temporary
// file in the same directory, which then replaces the target by a rename, so
// a reader never sees a half-written file under the final name.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Writes `text` to `path` as described above. On failure returns false with
// the reason in `error`, and neither `path` nor a temporary file is left
// changed or behind.
bool write_complete_file(const std::string& path, std::string_view text, std::string& error);

// "" when a file can be created at `path` (its directory exists and is
// writable, and the path is not a directory), else the reason.
std::string output_path_problem(const std::string& path);

}  // namespace cli
