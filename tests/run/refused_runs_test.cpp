// Whole runs on hostile but readable data: each must end with a clear
// message and exit status 1 instead of results that look valid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

// Runs ratefit with `answers` on standard input and standard output a pipe
// whose reader has gone, as in `ratefit < answers | head -1`; returns the
// wait status.
int run_with_closed_output(const std::string& answers) {
  write_file("answers.input", answers);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  close(pipe_ends[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline
    const int in = open("answers.input", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(126);
    dup2(in, 0);
    dup2(pipe_ends[1], 1);
    dup2(null, 2);
    execl(RATEFIT_BINARY, RATEFIT_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A closed console output used to kill the run by SIGPIPE, leaving a results
// file cut at a group boundary with nothing to say so.
TEST(RefusedRuns, ClosedConsoleOutputDoesNotEndTheRun) {
  ScopedTempDir dir;
  write_file("data.txt", read_file(testing_support::source_path("examples/first_order/data.txt")));
  ASSERT_EQ(run_program("0\n\ndata.txt\nwhole.txt\n0\n").exit_status, 0);
  const int status = run_with_closed_output("0\n\ndata.txt\nresults.txt\n0\n");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("results.txt"), read_file("whole.txt"));
}

// Failures of the stiff method and of a diverging search used to end with a
// bare message; now the message names what was being solved and where.
TEST(RefusedRuns, FailuresNameWhatWasBeingSolved) {
  struct Case {
    const char* name;
    const char* estimate;  // initial rate constant of the first-order example
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"rate constant of 1e30 with the stiff method",
       "1e30",
       {"attempt to divide by 0 while solving with the iteration matrix I - h*gamma*J of the "
        "stiff method in the step from x=0 with step size h=0.01, in experiment 1, during the "
        "integration with the initial estimates of the rate constants\n"}},
      {"diverging search",
       "1e5",
       {"SGRK23: ",
        ", in experiment 1, during the integrations of the Newton-Raphson search "
        "(pass 1, iteration 2); rate constant 1 has grown to ",
        ", more than 1e10 times its initial estimate 100000: the search has diverged\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string data = read_file(testing_support::source_path("examples/first_order/data.txt"));
    data.replace(data.find("\n1 2 0.5\n"), 9, std::string("\n1 2 ") + c.estimate + "\n");
    write_file("data.txt", data);
    const auto run = run_program("0\n\ndata.txt\nresults.txt\n1\n");
    EXPECT_EQ(run.exit_status, 1);
    const std::string message = read_file("ratefit.err");
    std::size_t at = 0;
    for (const std::string& piece : c.pieces) {
      at = message.find(piece, at);
      ASSERT_NE(at, std::string::npos) << piece << "\nin: " << message;
    }
  }
}

}  // namespace
