// Text files: the results-file rule (open for appending, write, close) and a
// reader with the text-mode rules of the data file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Opens `name` for appending, writes `text`, closes it. Returns false when the
// file cannot be opened or written (errno tells why). The held results file
// (platform/results_file.h) is first checked to be still the same file.
bool append_to_file(const std::string& name, std::string_view text);

// Creates `name` empty (or empties an existing file). Returns false on failure.
bool create_empty_file(const std::string& name);

// Creates or truncates `name` and writes `text`. Returns false on failure.
bool write_file(const std::string& name, std::string_view text);

// True when both names exist and designate the same file.
bool same_file(const std::string& a, const std::string& b);

// The reason of the last failed file operation, in words ("No such file or directory").
std::string last_error_text();

// A text file read one character or one line at a time. A CR is dropped as it
// is read (the character after it is taken instead), and a Ctrl-Z (code 26)
// ends the file. The handle is closed when the object goes.
class TextFile {
 public:
  TextFile() = default;
  // Opens `name` for reading; false (errno set) when it cannot be opened or
  // is a directory.
  bool open(const std::string& name);
  // Reads the open stream `stream` from its current position instead, and
  // closes it when done (tests and fuzzing read memory this way).
  void adopt(std::FILE* stream);
  bool is_open() const { return file_ != nullptr; }

  // The next character, or -1 at the end of the file.
  int get();
  // Reads up to and including the next line end into `line`; a last line
  // without one is returned as it is. False at the end of the file. A line
  // longer than kMaxLineLength (its line end not counted) stops one character
  // past the bound, with line_too_long() true, so that a file without line
  // ends (or a device) cannot exhaust memory.
  bool read_line(std::string& line);
  static constexpr std::size_t kMaxLineLength = 1 << 20;
  bool line_too_long() const { return too_long_; }
  // Number of the line that the next character read belongs to (from 1).
  int line_number() const { return line_; }
  // Column (from 1) of the character get() returned last, on its own line.
  int column() const { return column_; }
  // True when a carriage return that did not start a CR LF pair was dropped
  // just before the character get() returned last.
  bool after_lone_cr() const { return after_lone_cr_; }
  // True once any such carriage return has been dropped.
  bool saw_lone_cr() const { return saw_lone_cr_; }
  // True when the file ended because reading it failed, not at its end;
  // read_error() then tells why.
  bool read_failed() const { return !read_error_.empty(); }
  const std::string& read_error() const { return read_error_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  bool ended_ = false;
  int line_ = 1;
  int column_ = 0;
  int next_column_ = 1;
  bool after_lone_cr_ = false;
  bool saw_lone_cr_ = false;
  std::string read_error_;
  bool too_long_ = false;
};

}  // namespace platform
