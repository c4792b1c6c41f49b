// The console's output buffer: output that is not a terminal waits in the
// buffer, but reaches its reader before every answer is read, within a
// fraction of a second while a long run prints, and at once on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"

namespace {

// Everything readable from fd within wait_ms milliseconds.
std::string drain(int fd, int wait_ms) {
  std::string text;
  struct pollfd p {
    fd, POLLIN, 0
  };
  while (poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    wait_ms = 0;
  }
  return text;
}

// The console writing into a pipe (as to a pager or a file), answers from a
// temporary file; the test reads the other end of the pipe.
class PipedConsole : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    out_ = fdopen(fds[1], "w");
    in_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(in_, nullptr);
    std::fputs("first answer\nsecond answer\n", in_);
    std::rewind(in_);
    platform::set_console_streams(in_, out_);
  }
  void TearDown() override {
    platform::set_console_streams(stdin, stdout);
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
    if (read_end_ >= 0) close(read_end_);
  }
  int read_end_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
};

TEST_F(PipedConsole, OutputReachesTheReaderBeforeAnAnswerIsRead) {
  std::string line;
  ASSERT_TRUE(platform::read_line(line));  // a flush: the next write waits
  platform::write_text("question? ");
  EXPECT_EQ(drain(read_end_, 0), "");
  ASSERT_TRUE(platform::read_line(line));
  EXPECT_EQ(drain(read_end_, 0), "question? ");
}

TEST_F(PipedConsole, ALongRunIsFlushedSeveralTimesASecond) {
  std::string line;
  ASSERT_TRUE(platform::read_line(line));
  platform::write_text("h=1\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::write_text("h=2\n");
  EXPECT_EQ(drain(read_end_, 100), "h=1\nh=2\n");
}

TEST(TerminalConsole, EveryWriteReachesTheTerminalAtOnce) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminals";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::FILE* out = fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  platform::set_console_streams(nullptr, out);
  platform::write_text("h=1\n");
  const std::string first = drain(master, 1000);
  platform::write_text("h=2\n");
  const std::string second = drain(master, 1000);
  platform::set_console_streams(nullptr, stdout);
  std::fclose(out);
  close(master);
  EXPECT_EQ(first, "h=1\r\n");  // the terminal turns LF into CR LF
  EXPECT_EQ(second, "h=2\r\n");
}

}  // namespace
