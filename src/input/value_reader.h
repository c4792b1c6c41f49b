// The literal value reader: numbers (decimal, hexadecimal '#', quoted
// characters), quoted strings and braced lists, read one value at a time from
// a file or from a string. Every read consumes the one character after the
// value's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace input {

inline constexpr int kReadOk = 0;
inline constexpr int kReadEnd = -1;  // the input ended where a value should begin
inline constexpr int kReadFail = 1;  // the text is not a valid value

struct Value {
  enum class Kind { number, string, list };
  Kind kind = Kind::number;
  double number = 0.0;       // kind number (a quoted character is its code)
  std::vector<int> text;     // kind string: the character codes
  std::vector<Value> items;  // kind list: the elements
};

struct ReadResult {
  int status = kReadOk;  // kReadOk, kReadEnd or kReadFail
  Value value;           // the number 0 unless status is kReadOk
};

// Sets up the character classes of the reader (start-up, before any read).
void init_character_classes();

// Takes a fresh character from `file`, then reads one value.
ReadResult read_value(platform::TextFile& file);

// The characters that reads from a file took on its current line, kept
// across reads for messages that show a whole line. Whoever else takes
// characters from the file passes them to took() as well.
struct LineEcho {
  std::string text;       // the current line so far (its first kLineEchoLimit characters),
                          // without its line end
  bool ended = false;     // its line end has been taken: the next character starts a line
  std::string last_line;  // the last line before it that held more than blanks
  void took(int c);
  void start_line();  // the next character starts a line; last_line is kept
};
inline constexpr std::size_t kLineEchoLimit = 200;

// Where a read from a file went, for messages that point at the text.
struct ReadTrace {
  int line = 0;              // line of the value's first character (after the blanks);
                             // 0 when the file ended before it
  int column = 0;            // column of that character on its line
  int last_char = -1;        // the last character taken (the one after the value), -1 at the end
  int last_text_char = -1;   // the last character taken before the end, -1 when none
  std::string text;          // characters taken from the value's first one on (the first
                             // kTraceTextLimit of them)
  int lone_cr_at = -1;       // index in text of the first character that followed a dropped
                             // carriage return without a line feed; -1 when none
  LineEcho* echo = nullptr;  // when set, receives every character taken (kept by the read)
};
inline constexpr std::size_t kTraceTextLimit = 200;

// As read_value above, and reports in `trace` where the value was and what
// text was taken. Every field of `trace` but `echo` starts afresh.
ReadResult read_value(platform::TextFile& file, ReadTrace& trace);

// Lists nested deeper than this fail (status kReadFail), so that hostile
// input cannot exhaust the stack.
inline constexpr int kMaxListDepth = 1000;

// Reads the first value of `text`; whatever follows it is ignored.
ReadResult parse_value(std::string_view text);
// The same, and sets `end` to the index in `text` of the character after the
// value's text (the one that ended it; text.size() when the text ran out).
ReadResult parse_value(std::string_view text, std::size_t& end);

}  // namespace input
