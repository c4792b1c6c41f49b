// Tests of the fatal-error path: console text, error file, pause and exit
// status, seen from the parent after the child has ended.
#include "platform/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedTempDir;
using testing_support::write_file;

constexpr const char* kConsoleFile = "console.output";

// In the child: the console reads `input` from a file and writes into
// kConsoleFile, which the parent reads once the child has ended.
[[noreturn]] void die_with_console_in_files(const std::string& input, const std::string& message) {
  write_file("console.input", input);
  platform::set_console_streams(std::fopen("console.input", "r"), std::fopen(kConsoleFile, "w"));
  platform::fatal_error(message);
}

std::string expected_console(const std::string& message) {
  return "\nFatal run-time error:\n" + message + "\n\n" + "\n\nPress Enter...\n";
}

TEST(FatalErrorDeathTest, ConsoleTextErrorFileAndExitStatus) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"end of input counts as Enter", "", "attempt to divide by 0"},
      {"Enter pressed", "\n", "cannot open data file \"none.txt\": No such file or directory"},
      {"answers left over", "\nmore\n", std::string(400, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTempDir dir;
    write_file(platform::kErrorFileName, "message of an earlier run, which is longer\n");
    EXPECT_EXIT(die_with_console_in_files(c.input, c.message), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(kConsoleFile), expected_console(c.message));
    EXPECT_EQ(read_file(platform::kErrorFileName), c.message + "\n");
  }
}

TEST(FatalErrorDeathTest, ErrorFileThatCannotBeWrittenStillEndsTheRun) {
  const ScopedTempDir dir;
  std::filesystem::create_directory(platform::kErrorFileName);
  EXPECT_EXIT(die_with_console_in_files("", "results file full"), testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(kConsoleFile), expected_console("results file full"));
}

// In the child: a batch run's fatal error, with the console still pointed at
// files, which must stay empty (no prompt, no wait: the input is never read).
[[noreturn]] void die_in_batch_mode(const std::string& message) {
  write_file("console.input", "an answer that must not be read\n");
  platform::set_console_streams(std::fopen("console.input", "r"), std::fopen(kConsoleFile, "w"));
  platform::set_batch_mode(true);
  platform::set_error_file("run.results.txt.err");
  platform::set_fatal_exit_status(3);
  platform::fatal_error(message);
}

TEST(FatalErrorDeathTest, BatchModeWritesToStandardErrorAndEndsAtOnce) {
  const ScopedTempDir dir;
  EXPECT_EXIT(die_in_batch_mode("data file d.txt, line 4: bad"), testing::ExitedWithCode(3),
              "^\nFatal run-time error:\ndata file d.txt, line 4: bad\n\n$");
  EXPECT_EQ(read_file(kConsoleFile), "");
  EXPECT_EQ(read_file("run.results.txt.err"), "data file d.txt, line 4: bad\n");
  EXPECT_FALSE(std::filesystem::exists(platform::kErrorFileName));
}

}  // namespace
