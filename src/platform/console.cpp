// The console layer: the only place that talks to the terminal driver.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/fatal.h"
#include "platform/format.h"

namespace platform {

namespace {

std::FILE* g_in = nullptr;
std::FILE* g_out = nullptr;
// Set when a write to the console output failed (its reader has gone, a full
// disk): the rest of the console output is dropped, and the run goes on.
bool g_output_lost = false;

// Saved terminal settings while a key is awaited in raw mode, and the raw
// settings in use.
struct termios g_saved_termios;
struct termios g_raw_termios;
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_raw_fd = -1;

// Depth of the ConsoleMute scopes alive on this thread.
thread_local int t_mutes = 0;

// The signals that end the program by default and can arrive while a key is
// awaited: Ctrl-C, Ctrl-\, a closed terminal window, kill.
constexpr int kRestoringSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr int kNumRestoringSignals = sizeof kRestoringSignals / sizeof kRestoringSignals[0];
// The job-control signals handled while a key is awaited.
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};
constexpr int kNumJobSignals = sizeof kJobSignals / sizeof kJobSignals[0];

void restore_terminal() {
  if (g_raw_active) {
    tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
    g_raw_active = 0;
  }
}

extern "C" void restore_and_reraise(int sig) {
  restore_terminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Raw mode again when the program is continued (after Ctrl-Z and fg, or a
// SIGSTOP): the shell has given the terminal its line mode meanwhile.
extern "C" void resume_raw_mode(int /*sig*/) {
  if (g_raw_active) tcsetattr(g_raw_fd, TCSANOW, &g_raw_termios);
}

// Ctrl-Z: the terminal goes back to its saved mode, then the program stops
// as it would by default; once continued, raw mode is set again.
extern "C" void stop_in_line_mode(int sig) {
  const int saved_errno = errno;
  if (g_raw_active) tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
  std::signal(sig, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(sig);  // stopped here until SIGCONT
  std::signal(sig, stop_in_line_mode);
  resume_raw_mode(SIGCONT);
  errno = saved_errno;
}

int wait_key_terminal(int fd) {
  if (tcgetattr(fd, &g_saved_termios) != 0) return -1;
  struct termios raw = g_saved_termios;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  using Handler = void (*)(int);
  Handler old_handlers[kNumRestoringSignals];
  for (int s = 0; s < kNumRestoringSignals; ++s) {
    old_handlers[s] = std::signal(kRestoringSignals[s], restore_and_reraise);
    // A signal the program was started to ignore stays ignored.
    if (old_handlers[s] == SIG_IGN) std::signal(kRestoringSignals[s], SIG_IGN);
  }
  Handler old_job_handlers[kNumJobSignals];
  const Handler job_handlers[kNumJobSignals] = {stop_in_line_mode, resume_raw_mode};
  g_raw_termios = raw;
  g_raw_fd = fd;
  g_raw_active = 1;
  for (int s = 0; s < kNumJobSignals; ++s) {
    old_job_handlers[s] = std::signal(kJobSignals[s], job_handlers[s]);
    if (old_job_handlers[s] == SIG_IGN) std::signal(kJobSignals[s], SIG_IGN);
  }
  tcsetattr(fd, TCSANOW, &raw);
  unsigned char c = 0;
  int code = -1;
  if (read(fd, &c, 1) == 1) {
    code = c;
    // Swallow the rest of a multi-byte key (arrows, function keys) so it does
    // not turn up in the next answer.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    g_raw_termios = raw;
    tcsetattr(fd, TCSANOW, &raw);
    unsigned char rest = 0;
    bool first = true;
    while (read(fd, &rest, 1) == 1) {
      if (first && c == 0) code = 256 + rest;
      first = false;
    }
  }
  restore_terminal();
  for (int s = 0; s < kNumJobSignals; ++s) std::signal(kJobSignals[s], old_job_handlers[s]);
  for (int s = 0; s < kNumRestoringSignals; ++s) std::signal(kRestoringSignals[s], old_handlers[s]);
  return code;
}

}  // namespace

void set_console_streams(std::FILE* in, std::FILE* out) {
  if (in != nullptr) g_in = in;
  if (out != nullptr) {
    g_out = out;
    g_output_lost = false;
  }
}

void keep_running_when_output_closes() { std::signal(SIGPIPE, SIG_IGN); }

std::FILE* console_in() { return g_in != nullptr ? g_in : stdin; }
std::FILE* console_out() { return g_out != nullptr ? g_out : stdout; }

ConsoleMute::ConsoleMute() { ++t_mutes; }

ConsoleMute::~ConsoleMute() { --t_mutes; }

bool console_muted() { return t_mutes > 0; }

// Console output goes through the stream's buffer. It is flushed after
// every write when it is a terminal (line by line, as the user watches),
// otherwise when kFlushInterval has passed since the last flush, and always
// before an answer or a key is awaited (read_line, wait_key) and at exit.
namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(200);
std::chrono::steady_clock::time_point g_last_flush;

// Flushes out; a failed flush (the reader of a pipe has gone) drops the rest
// of the console output of the run.
void flush_output(std::FILE* out) {
  if (g_output_lost) return;
  if (std::fflush(out) != 0) {
    g_output_lost = true;
    std::clearerr(out);
  }
  g_last_flush = std::chrono::steady_clock::now();
}

}  // namespace

void write_text(std::string_view text) {
  if (t_mutes > 0) return;
  if (g_output_lost) return;
  std::FILE* out = console_out();
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  static std::FILE* checked = nullptr;
  static bool terminal = false;
  if (out != checked) {
    checked = out;
    const int fd = fileno(out);
    terminal = fd >= 0 && isatty(fd);
  }
  if (!written) {
    g_output_lost = true;
    std::clearerr(out);
    return;
  }
  if (terminal || std::chrono::steady_clock::now() - g_last_flush >= kFlushInterval) {
    flush_output(out);
  }
}

bool read_line(std::string& line) {
  flush_output(console_out());
  line.clear();
  std::FILE* in = console_in();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line.push_back('\n');
      return true;
    }
    line.push_back(static_cast<char>(c));
    // A CR one past the bound may still be the first half of a CR LF.
    if (line.size() > kMaxAnswerLength && !(line.size() == kMaxAnswerLength + 1 && c == '\r')) {
      fatal_error(
          strprintf("console input: an answer line longer than %zu characters; every "
                    "answer is one short line",
                    kMaxAnswerLength));
    }
  }
  return !line.empty();
}

void skip_line() {
  flush_output(console_out());
  std::FILE* in = console_in();
  int c = 0;
  for (std::size_t taken = 0; taken <= kMaxAnswerLength && (c = std::fgetc(in)) != EOF; ++taken) {
    if (c == '\n') return;
  }
}

int wait_key() {
  flush_output(console_out());
  std::FILE* in = console_in();
  const int fd = fileno(in);
  if (fd >= 0 && isatty(fd)) return wait_key_terminal(fd);
  std::string line;
  if (!read_line(line)) return -1;
  return static_cast<unsigned char>(line[0]);
}

bool is_terminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) != 0;
}

void clear_screen() {
  std::FILE* out = console_out();
  const int fd = fileno(out);
  if (fd >= 0 && isatty(fd)) write_text("\x1b[2J\x1b[H");
}

}  // namespace platform
