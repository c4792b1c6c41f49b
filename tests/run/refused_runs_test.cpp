// Whole runs on hostile but readable data: each must end with a clear
// message and exit status 1 instead of results that look valid.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <utility>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::write_file;

// The first-order example with every concentration multiplied by 10^exponent.
std::string scaled_example(const std::string& exponent) {
  std::string data = read_file(testing_support::source_path("examples/first_order/data.txt"));
  const std::string e = "e" + exponent;
  const std::pair<std::string, std::string> replacements[] = {
      {"\n1 0\n", "\n1" + e + " 0\n"},       {"\n1 0.39\n", "\n1 0.39" + e + "\n"},
      {"\n2 0.63\n", "\n2 0.63" + e + "\n"}, {"\n3 0.78\n", "\n3 0.78" + e + "\n"},
      {"\n4 0.86\n", "\n4 0.86" + e + "\n"},
  };
  for (const auto& [from, to] : replacements) data.replace(data.find(from), from.size(), to);
  return data;
}

TEST(RefusedRuns, AbsurdMagnitudesAreRefusedAndNoNanIsWritten) {
  for (const char* exponent : {"154", "155", "-150"}) {
    SCOPED_TRACE(exponent);
    ScopedTempDir dir;
    write_file("data.txt", scaled_example(exponent));
    const auto run = run_program("0\n\ndata.txt\nresults.txt\n0\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file("results.txt").find("nan"), std::string::npos);
    EXPECT_NE(read_file("ratefit.err").find("rescale the units"), std::string::npos)
        << read_file("ratefit.err");
  }
}

// Endless console input used to grow to about 1 GB and end in an uncaught
// std::bad_alloc (status 134, no message, no error file).
TEST(RefusedRuns, EndlessConsoleInputEndsWithAMessage) {
  ScopedTempDir dir;
  const std::string command =
      std::string("timeout 60 '") + RATEFIT_BINARY + "' < /dev/zero > console.output 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file("ratefit.err"),
            "console input: an answer line longer than 1048576 characters; every answer is one "
            "short line\n");
}

}  // namespace
