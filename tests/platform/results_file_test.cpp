// Tests of the results file held for the whole run: a second run is refused
// before it empties the file, and a file deleted or replaced during the run
// ends it without writing anywhere else.
#include "platform/results_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedTempDir;
using testing_support::write_file;

constexpr const char* kData = "title\ndate\n1 2 3\n";

// Another run's hold on the file: an open descriptor with the lock taken.
class HeldByAnotherRun {
 public:
  explicit HeldByAnotherRun(const std::string& name) : fd_(open(name.c_str(), O_RDWR)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldByAnotherRun() { close(fd_); }

 private:
  int fd_;
};

// A second run naming the results file of a running one used to empty it and
// mix its own header into the first run's tables, both ending with status 0.
TEST(ResultsFile, ASecondRunOnTheSameFileIsRefusedBeforeEmptyingIt) {
  const ScopedTempDir dir;
  write_file("data.txt", read_file(testing_support::source_path("examples/first_order/data.txt")));
  write_file("results.txt", "the first run's results so far\n");
  const HeldByAnotherRun first("results.txt");
  const auto run = testing_support::run_program("0\n\ndata.txt\nresults.txt\n0\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file("results.txt"), "the first run's results so far\n");
  EXPECT_NE(read_file("ratefit.err").find("\"results.txt\" is in use by another ratefit run"),
            std::string::npos)
      << read_file("ratefit.err");
}

TEST(ResultsFile, IsEmptiedAndAppendedToWhileHeld) {
  const ScopedTempDir dir;
  write_file("results.txt", "an old run's results\n");
  ASSERT_EQ(platform::open_results_file("results.txt"), platform::ResultsFileOpen::held);
  EXPECT_EQ(read_file("results.txt"), "");
  EXPECT_TRUE(platform::append_to_file("results.txt", "first\n"));
  EXPECT_TRUE(platform::append_to_file("results.txt", "second\n"));
  EXPECT_EQ(read_file("results.txt"), "first\nsecond\n");
  // Held by this process: another open file description cannot lock it.
  const int other = open("results.txt", O_RDONLY);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  platform::release_results_file();
}

TEST(ResultsFile, ASymbolicLinkIsNotOpened) {
  const ScopedTempDir dir;
  write_file("data.txt", kData);
  std::filesystem::create_symlink("data.txt", "results.txt");
  EXPECT_EQ(platform::open_results_file("results.txt"), platform::ResultsFileOpen::link);
  EXPECT_EQ(read_file("data.txt"), kData);
}

// In the child: holds results.txt, writes one block, lets `change` act on the
// file, then appends again, which must end the run.
template <class Change>
[[noreturn]] void append_after(Change change) {
  platform::set_console_streams(nullptr, std::fopen("console.output", "w"));
  if (platform::open_results_file("results.txt") != platform::ResultsFileOpen::held) std::exit(3);
  if (!platform::append_to_file("results.txt", "first block\n")) std::exit(4);
  change();
  platform::append_to_file("results.txt", "the tail of the results\n");
  std::exit(0);
}

// A results file deleted during the run used to be recreated holding only
// the tail; one swapped for a link to the data file got the results appended
// to the data.
TEST(ResultsFileDeathTest, DeletedOrReplacedDuringTheRunEndsIt) {
  struct Case {
    const char* name;
    void (*change)();
    const char* message;
  };
  const Case cases[] = {
      {"deleted", [] { std::filesystem::remove("results.txt"); }, "was deleted or renamed"},
      {"replaced by a link to the data file",
       [] {
         std::filesystem::remove("results.txt");
         std::filesystem::create_symlink("data.txt", "results.txt");
       },
       "was replaced"},
      {"replaced by another file",
       [] {
         std::filesystem::rename("data.txt", "results.txt");
         write_file("data.txt", kData);
       },
       "was replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTempDir dir;
    write_file("data.txt", kData);
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] { append_after(c.change); }),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file("data.txt"), kData);
    EXPECT_NE(read_file("ratefit.err").find(c.message), std::string::npos)
        << read_file("ratefit.err");
    if (std::string(c.name) == "replaced by another file") {
      EXPECT_EQ(read_file("results.txt"), kData);
    } else if (std::string(c.name) == "deleted") {
      EXPECT_FALSE(std::filesystem::exists("results.txt"));
    }
  }
}

// The data reader, the banner and the reports each had their own append
// and wording for this failure; all now end with one message.
TEST(AppendResultsDeathTest, UnwritableResultsFileEndsTheRun) {
  const ScopedTempDir dir;
  const testing_support::ConsoleCapture console("");
  EXPECT_EXIT(testing_support::exit_as_entry_point(
                  [] { platform::append_results("missing_dir/results.txt", "text\n"); }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(platform::kErrorFileName),
            "cannot append to the results file \"missing_dir/results.txt\": "
            "No such file or directory\n");
}

}  // namespace
