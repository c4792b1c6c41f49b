// The literal value reader: numbers (decimal, hexadecimal '#', quoted
// characters), quoted strings and braced lists, read one value at a time from
// a file or from a string. Every read consumes the one character after the
// value's text.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.h"

namespace input {

inline constexpr int kReadOk = 0;
inline constexpr int kReadEnd = -1;   // the input ended where a value should begin
inline constexpr int kReadFail = 1;   // the text is not a valid value

struct Value {
  enum class Kind { number, string, list };
  Kind kind = Kind::number;
  double number = 0.0;         // kind number (a quoted character is its code)
  std::vector<int> text;       // kind string: the character codes
  std::vector<Value> items;    // kind list: the elements
};

struct ReadResult {
  int status = kReadOk;  // kReadOk, kReadEnd or kReadFail
  Value value;           // the number 0 unless status is kReadOk
};

// Sets up the character classes of the reader (start-up, before any read).
void init_character_classes();

// Takes a fresh character from `file`, then reads one value.
ReadResult read_value(platform::TextFile& file);

// Reads the first value of `text`; whatever follows it is ignored.
ReadResult parse_value(std::string_view text);

}  // namespace input
