// The literal value reader: one value at a time from a file or a string, with
// one character of look-ahead that every read consumes after the value.
#include "input/value_reader.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace input {

namespace {

constexpr int kEnd = -1;
constexpr int kCharCodes = 256;
constexpr int kMaxExponent = 308;       // larger exponents are applied one factor of 10 at a time
constexpr int kExponentCeiling = 1000;  // exponents above this are lowered to it
// Exponent digits stop accumulating here (no overflow); every exponent beyond it
// already gives the same double as the ceiling or as 10^-cap (0).
constexpr int kExponentAccumulationCap = 100000;

constexpr std::string_view kBlanks = " \t\n\r";
constexpr std::string_view kDecimalDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kNumberStarts = "0123456789-+.#";
constexpr std::string_view kEscapeLetters = "nt'\"\\r";
constexpr std::string_view kEscapedChars = "\n\t'\"\\\r";

struct CharacterClasses {
  std::array<bool, kCharCodes> blank{};
  std::array<bool, kCharCodes> number_start{};
  std::array<int, kCharCodes> decimal_value{};  // -1 when not a decimal digit
  std::array<int, kCharCodes> hex_value{};      // -1 when not a hexadecimal digit
  std::array<int, kCharCodes> escape{};         // the character stood for, -1 when none
};

std::size_t code_index(char c) { return static_cast<std::size_t>(static_cast<unsigned char>(c)); }

CharacterClasses build_character_classes() {
  CharacterClasses classes;
  classes.decimal_value.fill(-1);
  classes.hex_value.fill(-1);
  classes.escape.fill(-1);
  for (const char c : kBlanks) classes.blank[code_index(c)] = true;
  for (const char c : kNumberStarts) classes.number_start[code_index(c)] = true;
  for (std::size_t i = 0; i < kDecimalDigits.size(); ++i) {
    classes.decimal_value[code_index(kDecimalDigits[i])] = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kHexDigits.size(); ++i) {
    classes.hex_value[code_index(kHexDigits[i])] = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kEscapeLetters.size(); ++i) {
    classes.escape[code_index(kEscapeLetters[i])] = static_cast<unsigned char>(kEscapedChars[i]);
  }
  return classes;
}

// Built on first use as well, so a read before the start-up step still works.
const CharacterClasses& classes() {
  static const CharacterClasses built = build_character_classes();
  return built;
}

bool in_range(int c) { return 0 <= c && c < kCharCodes; }
bool is_blank(int c) { return in_range(c) && classes().blank[static_cast<std::size_t>(c)]; }
bool begins_number(int c) {
  return in_range(c) && classes().number_start[static_cast<std::size_t>(c)];
}
int decimal_value(int c) {
  return in_range(c) ? classes().decimal_value[static_cast<std::size_t>(c)] : -1;
}
int hex_value(int c) { return in_range(c) ? classes().hex_value[static_cast<std::size_t>(c)] : -1; }
int escaped_char(int c) { return in_range(c) ? classes().escape[static_cast<std::size_t>(c)] : -1; }

ReadResult failure(int status) {
  ReadResult r;
  r.status = status;
  return r;
}

ReadResult number_result(double x) {
  ReadResult r;
  r.value.number = x;
  return r;
}

// The source of characters and the look-ahead `ch`. A file source can also
// keep a trace of what it took.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  Reader(platform::TextFile& file, ReadTrace* trace) : file_(&file), trace_(trace) {}

  // Takes the next character of the source into ch.
  void take() {
    if (file_ != nullptr) {
      ch_ = file_->get();
      if (trace_ != nullptr) note_taken();
    } else if (pos_ < text_.size()) {
      ch_ = static_cast<unsigned char>(text_[pos_]);
      ++pos_;
    } else {
      ch_ = kEnd;
    }
  }

  // Index in the string of the character in ch (the size at the end).
  std::size_t end_of_value() const { return ch_ == kEnd ? text_.size() : pos_ - 1; }

  ReadResult read_object(int depth) {
    while (is_blank(ch_)) take();
    if (trace_ != nullptr && depth == 0) start_trace();
    if (begins_number(ch_)) return read_number();
    if (ch_ == '{') return read_list(depth);
    if (ch_ == '"') return read_string();
    if (ch_ == '\'') return read_character();
    if (ch_ == kEnd) return failure(kReadEnd);
    return failure(kReadFail);
  }

 private:
  void note_taken() {
    trace_->last_char = ch_;
    if (ch_ == kEnd) return;
    trace_->last_text_char = ch_;
    if (trace_->echo != nullptr) trace_->echo->took(ch_);
    if (recording_ && trace_->text.size() < kTraceTextLimit) {
      if (trace_->lone_cr_at < 0 && file_->after_lone_cr()) {
        trace_->lone_cr_at = static_cast<int>(trace_->text.size());
      }
      trace_->text.push_back(static_cast<char>(ch_));
    }
  }

  // ch is the value's first character (never a line feed, blanks are skipped).
  void start_trace() {
    recording_ = true;
    trace_->text.clear();
    if (ch_ == kEnd) return;
    trace_->line = file_->line_number();
    trace_->column = file_->column();
    trace_->text.push_back(static_cast<char>(ch_));
  }

  // Sign of a number or of an exponent: "-" gives -1, "+" or nothing +1.
  double read_sign() {
    if (ch_ == '-') {
      take();
      return -1.0;
    }
    if (ch_ == '+') take();
    return 1.0;
  }

  ReadResult read_number() {
    const double sign = read_sign();
    double mantissa = 0.0;
    int digits = 0;
    if (ch_ == '#') {
      for (;;) {
        take();
        const int d = hex_value(ch_);
        if (d < 0) break;
        mantissa = mantissa * 16.0 + d;
        ++digits;
      }
      if (digits == 0) return failure(kReadFail);
      return number_result(sign * mantissa);
    }
    for (int d = decimal_value(ch_); d >= 0; d = decimal_value(ch_)) {
      mantissa = mantissa * 10.0 + d;
      ++digits;
      take();
    }
    if (ch_ == '.') {
      take();
      double divisor = 10.0;
      for (int d = decimal_value(ch_); d >= 0; d = decimal_value(ch_)) {
        mantissa = mantissa + d / divisor;
        divisor = divisor * 10.0;
        ++digits;
        take();
      }
    }
    if (digits == 0) return failure(kReadFail);
    mantissa = mantissa * sign;
    if (ch_ == 'e' || ch_ == 'E') {
      take();
      const double exponent_sign = read_sign();
      if (decimal_value(ch_) < 0) return failure(kReadFail);
      int magnitude = 0;
      for (int d = decimal_value(ch_); d >= 0; d = decimal_value(ch_)) {
        if (magnitude < kExponentAccumulationCap) magnitude = magnitude * 10 + d;
        take();
      }
      const int exponent = exponent_sign < 0.0 ? -magnitude : magnitude;
      if (exponent <= kMaxExponent) {
        mantissa = mantissa * std::pow(10.0, exponent);
      } else {
        mantissa = mantissa * std::pow(10.0, kMaxExponent);
        const int lowered = exponent > kExponentCeiling ? kExponentCeiling : exponent;
        for (int i = kMaxExponent; i < lowered; ++i) mantissa = mantissa * 10.0;
      }
    }
    return number_result(mantissa);
  }

  ReadResult read_list(int depth) {
    if (depth + 1 > kMaxListDepth) return failure(kReadFail);
    ReadResult list;
    list.value.kind = Value::Kind::list;
    take();
    while (is_blank(ch_)) take();
    if (ch_ == '}') {
      take();
      return list;
    }
    for (;;) {
      ReadResult element = read_object(depth + 1);
      if (element.status != kReadOk) return failure(element.status);
      list.value.items.push_back(std::move(element.value));
      while (is_blank(ch_)) take();
      if (ch_ == '}') {
        take();
        return list;
      }
      if (ch_ != ',') return failure(kReadFail);
      take();
    }
  }

  ReadResult read_string() {
    ReadResult s;
    s.value.kind = Value::Kind::string;
    for (;;) {
      take();
      if (ch_ == kEnd || ch_ == '\n') return failure(kReadFail);
      if (ch_ == '"') {
        take();
        return s;
      }
      int c = ch_;
      if (c == '\\') {
        take();
        c = escaped_char(ch_);
        if (c < 0) return failure(kReadFail);
      }
      s.value.text.push_back(c);
    }
  }

  ReadResult read_character() {
    take();
    int quoted = ch_;
    if (quoted == '\\') {
      take();
      quoted = escaped_char(ch_);
      if (quoted < 0) return failure(kReadFail);
    } else if (quoted == '\'' || quoted == kEnd) {
      return failure(kReadFail);
    }
    take();
    if (ch_ != '\'') return failure(kReadFail);
    take();
    return number_result(quoted);
  }

  platform::TextFile* file_ = nullptr;
  ReadTrace* trace_ = nullptr;
  std::string_view text_;
  std::size_t pos_ = 0;
  int ch_ = kEnd;
  bool recording_ = false;
};

}  // namespace

void init_character_classes() { classes(); }

ReadResult read_value(platform::TextFile& file) {
  Reader reader(file, nullptr);
  reader.take();
  return reader.read_object(0);
}

void LineEcho::took(int c) {
  if (ended) start_line();
  if (c == '\n') {
    ended = true;
  } else if (text.size() < kLineEchoLimit) {
    text.push_back(static_cast<char>(c));
  }
}

void LineEcho::start_line() {
  if (text.find_first_not_of(" \t") != std::string::npos) last_line = text;
  text.clear();
  ended = false;
}

ReadResult read_value(platform::TextFile& file, ReadTrace& trace) {
  // Field by field, so that the text keeps its storage from read to read.
  trace.line = 0;
  trace.column = 0;
  trace.last_char = -1;
  trace.last_text_char = -1;
  trace.text.clear();
  trace.lone_cr_at = -1;
  Reader reader(file, &trace);
  reader.take();
  return reader.read_object(0);
}

ReadResult parse_value(std::string_view text) {
  std::size_t end = 0;
  return parse_value(text, end);
}

ReadResult parse_value(std::string_view text, std::size_t& end) {
  Reader reader(text);
  reader.take();
  ReadResult r = reader.read_object(0);
  end = reader.end_of_value();
  return r;
}

}  // namespace input
