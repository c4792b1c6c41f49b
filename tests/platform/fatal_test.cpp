// Tests of the fatal-error path: the error thrown, and the report of the
// entry point (console text, error file, pause and exit status), seen from
// the parent after the child has ended.
#include "platform/fatal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/context.h"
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
  testing_support::exit_as_entry_point([&] { platform::fatal_error(message); });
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
  testing_support::exit_as_entry_point([&] { throw platform::Error(message, 3); });
}

TEST(FatalErrorDeathTest, BatchModeWritesToStandardErrorAndEndsAtOnce) {
  const ScopedTempDir dir;
  EXPECT_EXIT(die_in_batch_mode("data file d.txt, line 4: bad"), testing::ExitedWithCode(3),
              "^\nFatal run-time error:\ndata file d.txt, line 4: bad\n\n$");
  EXPECT_EQ(read_file(kConsoleFile), "");
  EXPECT_EQ(read_file("run.results.txt.err"), "data file d.txt, line 4: bad\n");
  EXPECT_FALSE(std::filesystem::exists(platform::kErrorFileName));
}

// Anyone sharing the working directory can plant the error file's name as a
// link; the error file used to be written through it, overwriting the target.
TEST(FatalErrorDeathTest, ErrorFileIsNeverWrittenThroughALinkOrIntoAPipe) {
  struct Case {
    const char* name;
    void (*plant)();
  };
  const Case cases[] = {
      {"symbolic link",
       [] { std::filesystem::create_symlink("victim.txt", platform::kErrorFileName); }},
      {"hard link",
       [] { std::filesystem::create_hard_link("victim.txt", platform::kErrorFileName); }},
      {"pipe without a reader", [] { ASSERT_EQ(mkfifo(platform::kErrorFileName, 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTempDir dir;
    write_file("victim.txt", "somebody's file\n");
    c.plant();
    EXPECT_EXIT(die_with_console_in_files("", "results file full"), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(kConsoleFile), expected_console("results file full"));
    EXPECT_EQ(read_file("victim.txt"), "somebody's file\n");
  }
}

// Below the entry points a fatal error is only thrown: the message with the
// context frames' phrases and status 1, nothing on the console, no error
// file; a frame's phrase is the one of the moment of the throw.
TEST(FatalError, ThrowsTheWholeMessageAndWritesNothing) {
  const ScopedTempDir dir;
  const testing_support::ConsoleCapture console;
  int e = 2;
  const platform::ScopedContext experiment(
      [](const void* x) {
        return ", in experiment " + std::to_string(*static_cast<const int*>(x));
      },
      &e);
  try {
    platform::fatal_error("cannot open data file");
    ADD_FAILURE() << "fatal_error returned";
  } catch (const platform::Error& error) {
    e = 3;
    EXPECT_STREQ(error.what(), "cannot open data file, in experiment 2");
    EXPECT_EQ(error.exit_status(), 1);
  }
  EXPECT_EQ(console.output(), "");
  EXPECT_FALSE(std::filesystem::exists(platform::kErrorFileName));
}

}  // namespace

namespace {

// A failed allocation used to end the program with an uncaught
// std::bad_alloc: no message, no error file, status 134. (AddressSanitizer
// ends the process itself on such a request, so the test is skipped there.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

[[noreturn]] void allocate_too_much() {
  platform::route_out_of_memory_to_fatal_error();
  testing_support::exit_as_entry_point([] {
    std::vector<char> huge(std::size_t{1} << 62);
    std::exit(huge.empty() ? 2 : 3);
  });
}

TEST(FatalErrorDeathTest, OutOfMemoryEndsTheRunThroughTheFatalPath) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer handles failed allocations itself";
  const ScopedTempDir dir;
  EXPECT_EXIT(allocate_too_much(), testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(platform::kErrorFileName), "out of memory while reading the input\n");
}

}  // namespace
