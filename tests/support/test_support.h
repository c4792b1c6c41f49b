// Shared helpers of the test executables: a scratch working directory per
// test, console redirection, file reading and running the built program.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Creates a fresh directory under /tmp and makes it the working directory for
// the lifetime of the object (the error file and results files land there).
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Points the console at `input` (as if typed) and captures what is written.
// The previous streams come back when the object goes.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(const std::string& input = "");
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string output() const;

 private:
  std::FILE* in_;
  std::FILE* out_;
};

// Runs f and ends the process as an entry point ends it: with status 0 when
// f returns, or with a fatal error reported (console text, error file) and
// its exit status. For death tests of failures met deep below the entry
// points.
[[noreturn]] void exit_as_entry_point(const std::function<void()>& f);

// The message of the fatal error that f() throws; fails the test and
// returns "" when f returns.
std::string fatal_message(const std::function<void()>& f);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// The lines of `text` without their '\n' (a last line without one counts too).
std::vector<std::string> lines_of(const std::string& text);

// How often `what` occurs in `text`, overlapping occurrences included.
int count_of(const std::string& text, const std::string& what);

// Path of a file in the source tree, e.g. source_path("examples/first_order/data.txt").
std::string source_path(const std::string& relative);

struct ProgramRun {
  int exit_status = -1;
  std::string console;  // standard output
};

// Runs the built ratefit in the current working directory with `answers` on
// standard input; standard output is captured.
ProgramRun run_program(const std::string& answers);

struct CommandRun {
  int exit_status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built ratefit in the current working directory with `arguments`
// (shell words, quoted by the caller) and standard input from /dev/null.
CommandRun run_command(const std::string& arguments);

}  // namespace testing_support
