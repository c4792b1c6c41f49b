// File writes that must not destroy a file the program did not write: the
// coefficient file replaces only an earlier coefficient file, and the error
// file is never written through a symbolic link.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class OverwriteResult {
  written,  // the file holds `text` now
  refused,  // the file exists, is not empty and does not start with first_line: left as it was
  link,     // the name is a symbolic link: left as it is, nothing written through it
  failed,   // the file could not be opened or written (errno tells why)
};

// Writes `text` to `name`, creating the file or replacing an earlier one that
// starts with `first_line` (its line end included). An existing regular file
// that is not empty and starts otherwise is refused and left untouched, and
// so is a symbolic link; a device or pipe is written as it is.
OverwriteResult overwrite_own_file(const std::string& name,
                                   std::string_view first_line,
                                   std::string_view text);

// Creates or empties `name` and writes `text`, never through a symbolic link,
// into a pipe, a device or a file with other names (hard links). Returns
// false, writing nothing, when the file cannot be opened safely or written.
bool write_file_no_follow(const std::string& name, std::string_view text);

// As write_file_no_follow, but a file that is not empty is replaced only
// when it starts with `first_line`; false, writing nothing, otherwise.
bool write_own_file_no_follow(const std::string& name,
                              std::string_view first_line,
                              std::string_view text);

// True when `name` is a regular file of one name (not a link) that starts
// with `first_line`.
bool is_own_file(const std::string& name, std::string_view first_line);

// Writes the whole of text to the open descriptor fd; false on failure.
bool write_all(int fd, std::string_view text);

}  // namespace platform
