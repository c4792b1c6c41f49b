// The console: standard output for everything shown, standard input for every
// answer. The streams can be redirected, which is how the tests drive it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Redirects the console to other streams (tests); returns nothing. Passing
// nullptr for either keeps the current one.
void set_console_streams(std::FILE* in, std::FILE* out);
std::FILE* console_in();
std::FILE* console_out();

// Writes text to the console as it is. It reaches a terminal at once; other
// output is flushed at least every 0.2 s, before every answer or key is
// awaited, and at exit. Once a write or flush has failed (the reader of a
// pipe has gone), the rest of the console output of the run is dropped; the
// run itself goes on. Nothing is written while a ConsoleMute is alive on the
// calling thread.
void write_text(std::string_view text);

// Ignores SIGPIPE, so that a console output whose reader has gone fails a
// write (see write_text) instead of killing the program.
void keep_running_when_output_closes();

// Silences write_text on this thread for the object's lifetime (scopes nest):
// the worker threads of a multi-start fit run their integrations without the
// progress lines, which would interleave in an order no one could read.
class ConsoleMute {
 public:
  ConsoleMute();
  ~ConsoleMute();
  ConsoleMute(const ConsoleMute&) = delete;
  ConsoleMute& operator=(const ConsoleMute&) = delete;
};

// True while a ConsoleMute is alive on the calling thread (progress that
// bypasses write_text, such as the command line's step display, checks it).
bool console_muted();

// Reads one line with its line end into `line`. A CR right before the LF is
// dropped, so answers files with CR LF ends read like LF ones. A last line
// without a line end is returned as it is. Returns false, with `line` empty,
// when the input has ended before any character. A line of more than
// kMaxAnswerLength characters (line end not counted) ends the run with a
// fatal error, so that endless input cannot exhaust memory.
bool read_line(std::string& line);
inline constexpr std::size_t kMaxAnswerLength = 1 << 20;

// Reads and drops the rest of the current line, at most kMaxAnswerLength
// characters of it (the wait for Enter of the fatal-error path).
void skip_line();

// One key press. On a terminal: raw mode (no echo, no Enter needed), restored
// before returning; a two-part key whose first part is 0 gives 256 + second
// part. Otherwise (answers piped in, one per line): consumes one whole line
// and returns the code of its first character, 10 for an empty line. -1 at
// the end of the input in both cases.
int wait_key();

// True when `stream` is a terminal (progress that updates in place goes there).
bool is_terminal(std::FILE* stream);

// Clears the window and homes the cursor, only when the console output is a
// terminal, so that piped output stays clean.
void clear_screen();

}  // namespace platform
