// Tests of the console: line reading and key presses from piped answers,
// and on a pseudo-terminal the raw-mode key press and the screen clearing.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::ConsoleCapture;

TEST(ReadLine, PipedAnswers) {
  const ConsoleCapture console("1\r\nname.txt\n\r\n\nlast");
  const std::vector<std::string> expected = {"1\n", "name.txt\n", "\n", "\n", "last"};
  std::string line;
  for (const std::string& e : expected) {
    ASSERT_TRUE(platform::read_line(line));
    EXPECT_EQ(line, e);
  }
  EXPECT_FALSE(platform::read_line(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(platform::read_line(line));
  EXPECT_EQ(console.output(), "");
}

TEST(ReadLine, EmptyInput) {
  const ConsoleCapture console("");
  std::string line = "old";
  EXPECT_FALSE(platform::read_line(line));
  EXPECT_EQ(line, "");
}

// With answers piped in, a key press takes one whole line and gives the code
// of its first character.
// An answer line had no bound: `ratefit < /dev/zero` grew to about 1 GB and
// died of std::bad_alloc without a message. A line may be as long as a line
// of the data file.
TEST(ReadLine, AcceptsAnswersUpToTheBound) {
  const std::string longest(platform::kMaxAnswerLength, 'a');
  for (const std::string end : {"\n", "\r\n", ""}) {
    SCOPED_TRACE(testing::PrintToString(end));
    const ConsoleCapture console(longest + end);
    std::string line;
    ASSERT_TRUE(platform::read_line(line));
    EXPECT_EQ(line, end.empty() ? longest : longest + "\n");
  }
}

TEST(ReadLineDeathTest, RefusesALongerAnswer) {
  const testing_support::ScopedTempDir dir;
  for (const std::string end : {"\n", "\r\n", "b\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    EXPECT_EXIT(
        testing_support::exit_as_entry_point([&] {
          const ConsoleCapture console(std::string(platform::kMaxAnswerLength, 'a') + "a" + end);
          std::string line;
          platform::read_line(line);
        }),
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(testing_support::read_file("ratefit.err"),
              "console input: an answer line longer than 1048576 characters; every answer is "
              "one short line\n");
  }
}

TEST(WaitKey, PipedAnswersTakeOneLinePerKey) {
  const ConsoleCapture console("x\n\nabc\r\n\r\n\xe9\nkey and more\nanswer\nq");
  EXPECT_EQ(platform::wait_key(), 'x');
  EXPECT_EQ(platform::wait_key(), 10);  // empty line
  EXPECT_EQ(platform::wait_key(), 'a');
  EXPECT_EQ(platform::wait_key(), 10);  // CR LF empty line
  EXPECT_EQ(platform::wait_key(), 0xe9);
  EXPECT_EQ(platform::wait_key(), 'k');
  std::string line;
  ASSERT_TRUE(platform::read_line(line));
  EXPECT_EQ(line, "answer\n");
  EXPECT_EQ(platform::wait_key(), 'q');  // last line without line end
  EXPECT_EQ(platform::wait_key(), -1);
  EXPECT_EQ(platform::wait_key(), -1);
  EXPECT_EQ(console.output(), "");
}

TEST(ClearScreen, WritesNothingWhenOutputIsNotATerminal) {
  const ConsoleCapture console;
  platform::write_text("before\n");
  platform::clear_screen();
  platform::write_text("after\n");
  EXPECT_EQ(console.output(), "before\nafter\n");
}

// A pseudo-terminal pair: the program's console is the slave side, the test
// types and reads the screen on the master side.
class PseudoTerminal : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      GTEST_SKIP() << "no pseudo-terminals";
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    in_ = fdopen(dup(slave_), "r");
    out_ = fdopen(dup(slave_), "w");
    ASSERT_NE(in_, nullptr);
    ASSERT_NE(out_, nullptr);
    ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    platform::set_console_streams(in_, out_);
  }

  void TearDown() override {
    platform::set_console_streams(stdin, stdout);
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Types `keys` once the terminal has left line mode, so nothing typed is
  // echoed by a terminal still in its initial mode. Gives up after a few
  // seconds and then types a line end too, so a broken raw mode fails the
  // test instead of hanging it.
  std::thread type_when_raw(std::string keys) {
    return std::thread([this, keys] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      struct termios now {};
      while (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          const std::string unblock = keys + "\n";
          EXPECT_EQ(write(master_, unblock.data(), unblock.size()),
                    static_cast<ssize_t>(unblock.size()));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    });
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Everything the terminal shows within `wait_ms` milliseconds.
  std::string screen(int wait_ms) {
    std::string text;
    struct pollfd p {
      master_, POLLIN, 0
    };
    while (poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  int master_ = -1;
  int slave_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  struct termios initial_ {};
};

TEST_F(PseudoTerminal, WaitKeyTakesOneKeyWithoutEnterOrEcho) {
  struct Case {
    const char* name;
    std::string keys;
    int code;
  };
  const Case cases[] = {
      {"letter", "k", 'k'},
      {"escape sequence of an arrow key", "\x1b[A", 27},
      {"two-part key", std::string("\0;", 2), 256 + ';'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread typist = type_when_raw(c.keys);
    const int code = platform::wait_key();
    typist.join();
    EXPECT_EQ(code, c.code);

    struct termios after {};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, initial_.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], initial_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], initial_.c_cc[VTIME]);
    EXPECT_EQ(screen(50), "");  // not echoed

    // The rest of the key does not turn up in the next answer.
    type("next\n");
    std::string line;
    ASSERT_TRUE(platform::read_line(line));
    EXPECT_EQ(line, "next\n");
    screen(50);  // the echo of the line typed
  }
}

// Ctrl-Z and fg while a key was awaited left the terminal in line mode, so
// the key needed Enter. Stopped, the program gives the terminal back in its
// line mode (the shell expects it); continued, it takes raw mode again.
TEST_F(PseudoTerminal, SuspendAndResumeAtTheKeyPrompt) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);  // a job of its own, as a shell starts it, so that SIGTSTP stops it
    _exit(platform::wait_key() == 'k' ? 0 : 2);
  }
  const auto wait_for_mode = [this](bool raw) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    struct termios now {};
    while (tcgetattr(slave_, &now) == 0 && ((now.c_lflag & ICANON) == 0) != raw) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  ASSERT_TRUE(wait_for_mode(true));
  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  struct termios stopped {};
  ASSERT_EQ(tcgetattr(slave_, &stopped), 0);
  EXPECT_EQ(stopped.c_lflag, initial_.c_lflag);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &initial_), 0);  // the shell takes the terminal back

  kill(child, SIGCONT);
  const bool raw_again = wait_for_mode(true);
  EXPECT_TRUE(raw_again);
  type(raw_again ? "k" : "k\n");
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, initial_.c_lflag);
}

TEST_F(PseudoTerminal, ClearScreenWritesTheAnsiSequence) {
  platform::clear_screen();
  EXPECT_EQ(screen(200), "\x1b[2J\x1b[H");
}

// A signal that ends the program while a key is awaited (Ctrl-C, Ctrl-\, a
// closed window, kill) must not leave the terminal without echo.
class PseudoTerminalDeathTest : public PseudoTerminal {
 protected:
  [[noreturn]] void wait_key_until_signalled(int signal_number) {
    std::thread([this, signal_number] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      struct termios now {};
      while (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) != 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(getpid(), signal_number);
    }).detach();
    platform::wait_key();
    std::exit(0);
  }

  // The program was started with the signal ignored: the key wait keeps it
  // ignored and still returns the key typed after it.
  [[noreturn]] void wait_key_with_signal_ignored(int signal_number) {
    std::signal(signal_number, SIG_IGN);
    std::thread([this, signal_number] {
      struct termios now {};
      while (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(getpid(), signal_number);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (write(master_, "k", 1) != 1) std::_Exit(3);
    }).detach();
    std::exit(platform::wait_key() == 'k' ? 0 : 2);
  }
};

TEST_F(PseudoTerminalDeathTest, SignalDuringWaitKeyRestoresTheTerminal) {
  const testing_support::ScopedTempDir dir;  // where a core file would go
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(wait_key_until_signalled(signal_number), testing::KilledBySignal(signal_number),
                "");
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, initial_.c_lflag);
  }
  for (const int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(testing::Message() << "ignored " << strsignal(signal_number));
    EXPECT_EXIT(wait_key_with_signal_ignored(signal_number), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
