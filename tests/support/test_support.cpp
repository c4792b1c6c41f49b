// Shared helpers of the test executables.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/console.h"
#include "platform/fatal.h"

namespace testing_support {

// Gives tests a private working directory and ways to run code against it, either inside the
// process with the console streams swapped or as a child process through the shell. The directory
// change is process-wide, so relative names in the file helpers and the child's redirections
// resolve there while a ScopedTempDir lives. Exit status, console text and files are then read
// back for comparison.
ScopedTempDir::ScopedTempDir() {
  char pattern[] = "/tmp/ratefit-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor. The
  // directory is left before it is removed.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

ConsoleCapture::ConsoleCapture(const std::string& input)
    : in_(std::tmpfile()), out_(std::tmpfile()) {
  std::fwrite(input.data(), 1, input.size(), in_);
  // Back to the start, so the code under test reads the input from its first byte.
  std::rewind(in_);
  platform::set_console_streams(in_, out_);
}

ConsoleCapture::~ConsoleCapture() {
  // Restored before the closes, so the platform layer is not left with closed streams.
  platform::set_console_streams(stdin, stdout);
  std::fclose(in_);
  std::fclose(out_);
}

std::string ConsoleCapture::output() const {
  std::fflush(out_);
  const long end = std::ftell(out_);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(out_);
  const std::size_t got = std::fread(text.data(), 1, text.size(), out_);
  text.resize(got);
  // Back to the end, so output written after this call is appended and a later call returns the
  // whole text again.
  std::fseek(out_, 0, SEEK_END);
  return text;
}

void exit_as_entry_point(const std::function<void()>& f) {
  int status = 0;
  try {
    f();
  } catch (const platform::Error& error) {
    status = platform::report_fatal_error(error);
  }
  // Flushes every open output stream before std::exit, which does not return to the caller.
  std::fflush(nullptr);
  std::exit(status);
}

std::string fatal_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no fatal error";
  return "";
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string source_path(const std::string& relative) {
  return std::string(RATEFIT_SOURCE_DIR) + "/" + relative;
}

ProgramRun run_program(const std::string& answers) {
  write_file("answers.input", answers);
  const std::string command =
      std::string("'") + RATEFIT_BINARY + "' < answers.input > console.output 2>&1";
  const int status = std::system(command.c_str());
  ProgramRun run;
  // -1 stands for a shell that did not exit normally.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.console = read_file("console.output");
  return run;
}

// The shell splits and expands the arguments, so callers quote them where needed.
CommandRun run_command(const std::string& arguments) {
  const std::string command = std::string("'") + RATEFIT_BINARY + "' " + arguments +
                              " < /dev/null > command.stdout 2> command.stderr";
  const int status = std::system(command.c_str());
  CommandRun run;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file("command.stdout");
  run.err = read_file("command.stderr");
  return run;
}

}  // namespace testing_support
