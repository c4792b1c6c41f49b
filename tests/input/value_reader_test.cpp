// The literal value reader on strings and on files: syntax, results and how
// much of the input each read consumes.
#include "input/value_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using input::kReadEnd;
using input::kReadFail;
using input::kReadOk;
using input::ReadResult;
using input::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads every value of `text` from a file until the end, as (status, number) pairs.
std::vector<ReadResult> read_all_from_file(const std::string& text) {
  testing_support::write_file("values.txt", text);
  platform::TextFile file;
  EXPECT_TRUE(file.open("values.txt"));
  std::vector<ReadResult> results;
  for (;;) {
    ReadResult r = input::read_value(file);
    if (r.status == kReadEnd) break;
    results.push_back(std::move(r));
  }
  return results;
}

struct NumberCase {
  const char* text;
  int status;
  double number;  // when status is kReadOk
};

// Single values, read as the first value of a string and of a file.
const NumberCase kNumberCases[] = {
    {"12,34", kReadOk, 12},
    {"-.5", kReadOk, -0.5},
    {".5", kReadOk, 0.5},
    {"5.", kReadOk, 5},
    {"+7", kReadOk, 7},
    {".", kReadFail, 0},
    {"+", kReadFail, 0},
    {"-", kReadFail, 0},
    {"#1F", kReadOk, 31},
    {"-#10", kReadOk, -16},
    {"#1f", kReadOk, 1},
    {"# 1", kReadFail, 0},
    {"2.5e-3", kReadOk, 2.5 * std::pow(10.0, -3)},
    {"2.5E-3", kReadOk, 2.5 * std::pow(10.0, -3)},
    {"2.5e-03", kReadOk, 2.5 * std::pow(10.0, -3)},
    {"2.5e+3", kReadOk, 2500},
    {"1e ", kReadFail, 0},
    {"5eggs", kReadFail, 0},
    {"1e400", kReadOk, kInf},
    {"-1e400", kReadOk, -kInf},
    {"1e-400", kReadOk, 0},
    {"1e309", kReadOk, kInf},
    // Above 308 the factors of ten come one at a time, so a small mantissa stays finite.
    {"0.001e310", kReadOk, 0.001 * std::pow(10.0, 308) * 10.0 * 10.0},
    {"1e99999999999999999999", kReadOk, kInf},
    {"1e-99999999999999999999", kReadOk, 0},
    {"'A'", kReadOk, 65},
    {"'\\n'", kReadOk, 10},
    {"'\\''", kReadOk, 39},
    {"''", kReadFail, 0},
    {"'AB'", kReadFail, 0},
    {"'\\q'", kReadFail, 0},
    {"   ", kReadEnd, 0},
    {"", kReadEnd, 0},
    {" \t\n 3 apples", kReadOk, 3},
    {"x5", kReadFail, 0},
    {"}", kReadFail, 0},
};

TEST(ValueReader, NumbersFromStringAndFile) {
  testing_support::ScopedTempDir dir;
  input::init_character_classes();
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.text);
    const ReadResult s = input::parse_value(c.text);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.value.kind, Value::Kind::number);
    EXPECT_EQ(s.value.number, c.status == kReadOk ? c.number : 0.0);

    testing_support::write_file("one.txt", c.text);
    platform::TextFile file;
    ASSERT_TRUE(file.open("one.txt"));
    const ReadResult f = input::read_value(file);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.value.number, s.value.number);
  }
}

// The mantissa is built digit by digit (each fraction digit divided by its own
// power of ten), which is not always the correctly rounded conversion.
TEST(ValueReader, MantissaIsBuiltDigitByDigit) {
  const double expected = ((0.0 + 1.0 / 10.0) + 2.0 / 100.0) + 3.0 / 1000.0;
  EXPECT_EQ(input::parse_value("0.123").value.number, expected);
  EXPECT_NE(expected, std::strtod("0.123", nullptr));
  EXPECT_EQ(input::parse_value("12.5e2").value.number, 12.5 * std::pow(10.0, 2));
}

// Each read drops the character after the value: a separator, a sign that
// ended the number, a lower-case letter that ended a hexadecimal number.
TEST(ValueReader, FileReadsConsumeOneCharacterAfterEachValue) {
  testing_support::ScopedTempDir dir;
  struct Case {
    const char* text;
    std::vector<double> numbers;
  };
  const Case cases[] = {
      {"12,34", {12, 34}},          {"12 34", {12, 34}}, {"12-34", {12, 34}}, {"#1f2", {1, 2}},
      {"1\n\n  2\r\n3", {1, 2, 3}}, {"'A'5", {65}},  // the 5 is the character after the closing
                                                     // quote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<ReadResult> results = read_all_from_file(c.text);
    ASSERT_EQ(results.size(), c.numbers.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].status, kReadOk);
      EXPECT_EQ(results[i].value.number, c.numbers[i]);
    }
  }
  // A failed read takes the blanks and the one offending character, no more.
  const std::vector<ReadResult> results = read_all_from_file("  x5");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, kReadFail);
  EXPECT_EQ(results[1].status, kReadOk);
  EXPECT_EQ(results[1].value.number, 5);
}

TEST(ValueReader, StringsAndLists) {
  const ReadResult list = input::parse_value("{1, {2,3} ,\"ab\"}");
  ASSERT_EQ(list.status, kReadOk);
  ASSERT_EQ(list.value.kind, Value::Kind::list);
  ASSERT_EQ(list.value.items.size(), 3u);
  EXPECT_EQ(list.value.items[0].number, 1);
  ASSERT_EQ(list.value.items[1].kind, Value::Kind::list);
  ASSERT_EQ(list.value.items[1].items.size(), 2u);
  EXPECT_EQ(list.value.items[1].items[1].number, 3);
  EXPECT_EQ(list.value.items[2].kind, Value::Kind::string);
  EXPECT_EQ(list.value.items[2].text, (std::vector<int>{97, 98}));

  const ReadResult empty = input::parse_value("{ }");
  EXPECT_EQ(empty.status, kReadOk);
  EXPECT_EQ(empty.value.kind, Value::Kind::list);
  EXPECT_TRUE(empty.value.items.empty());

  const ReadResult tab = input::parse_value("\"a\\tb\"");
  EXPECT_EQ(tab.status, kReadOk);
  EXPECT_EQ(tab.value.text, (std::vector<int>{'a', '\t', 'b'}));
  const ReadResult escapes = input::parse_value("\"\\n\\'\\\"\\\\\\r\"");
  EXPECT_EQ(escapes.value.text, (std::vector<int>{'\n', '\'', '"', '\\', '\r'}));

  struct Case {
    const char* text;
    int status;
  };
  const Case failures[] = {
      {"{1 2}", kReadFail}, {"{1,}", kReadFail},      {"{1,", kReadEnd},
      {"{", kReadEnd},      {"\"a\\qb\"", kReadFail}, {"\"ab\ncd\"", kReadFail},
      {"\"ab", kReadFail},  {"{1,x}", kReadFail},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    const ReadResult r = input::parse_value(c.text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value.kind, Value::Kind::number);
    EXPECT_EQ(r.value.number, 0.0);
  }
}

// Deep nesting is read up to a fixed depth; beyond it the read fails instead
// of exhausting the stack.
TEST(ValueReader, NestingDepthIsBounded) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '{') +
           std::string(static_cast<std::size_t>(depth), '}');
  };
  EXPECT_EQ(input::parse_value(nested(input::kMaxListDepth)).status, kReadOk);
  EXPECT_EQ(input::parse_value(nested(input::kMaxListDepth + 1)).status, kReadFail);
  EXPECT_EQ(input::parse_value(std::string(1000000, '{')).status, kReadFail);
}

TEST(ValueReader, TraceGivesLineTextAndFollowingCharacter) {
  testing_support::ScopedTempDir dir;
  testing_support::write_file("t.txt", "1\n\n  {2,\n3}x\n  abc");
  platform::TextFile file;
  ASSERT_TRUE(file.open("t.txt"));
  input::ReadTrace trace;
  EXPECT_EQ(input::read_value(file, trace).status, kReadOk);
  EXPECT_EQ(trace.line, 1);
  EXPECT_EQ(trace.last_char, '\n');
  EXPECT_EQ(input::read_value(file, trace).status, kReadOk);
  EXPECT_EQ(trace.line, 3);
  EXPECT_EQ(trace.column, 3);
  EXPECT_EQ(trace.text, "{2,\n3}x");
  EXPECT_EQ(trace.last_char, 'x');
  EXPECT_EQ(input::read_value(file, trace).status, kReadFail);
  EXPECT_EQ(trace.line, 5);
  EXPECT_EQ(trace.column, 3);
  EXPECT_EQ(trace.text, "a");
  EXPECT_EQ(input::read_value(file, trace).status, kReadFail);  // b
  EXPECT_EQ(input::read_value(file, trace).status, kReadFail);  // c
  EXPECT_EQ(input::read_value(file, trace).status, kReadEnd);
  EXPECT_EQ(trace.line, 0);
}

// Where a value's text ends in a string: the index of the character that
// ended it, the string's size when it ran out.
TEST(ValueReader, ParseTellsWhereTheValueEnds) {
  struct Case {
    const char* text;
    int status;
    std::size_t end;
  };
  const Case cases[] = {
      {"3 apples", kReadOk, 1}, {"  0.5x", kReadOk, 5},   {"#1f", kReadOk, 2},
      {"{1, 2} z", kReadOk, 6}, {"'A'", kReadOk, 3},      {"12", kReadOk, 2},
      {"", kReadEnd, 0},        {"-- end", kReadFail, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t end = 99;
    EXPECT_EQ(input::parse_value(c.text, end).status, c.status);
    EXPECT_EQ(end, c.end);
  }
}

// The text mode drops every CR, so "1\r2" reads as 12: the trace marks the
// character that followed a CR which was no part of a CR LF line end, and an
// echo sees every character the reads take.
TEST(ValueReader, TraceMarksALoneCarriageReturnAndEchoesTheLine) {
  testing_support::ScopedTempDir dir;
  testing_support::write_file("t.txt", "1\r2 3\r\n\r4 5");
  platform::TextFile file;
  ASSERT_TRUE(file.open("t.txt"));
  input::LineEcho echo;
  input::ReadTrace trace;
  trace.echo = &echo;
  ReadResult r = input::read_value(file, trace);
  EXPECT_EQ(r.value.number, 12.0);
  EXPECT_EQ(trace.text, "12 ");
  EXPECT_EQ(trace.lone_cr_at, 1);
  r = input::read_value(file, trace);
  EXPECT_EQ(r.value.number, 3.0);
  EXPECT_EQ(trace.lone_cr_at, -1);  // CR LF
  EXPECT_EQ(echo.text, "12 3");
  EXPECT_TRUE(echo.ended);
  r = input::read_value(file, trace);
  EXPECT_EQ(r.value.number, 4.0);
  EXPECT_EQ(trace.lone_cr_at, -1);  // before the value: a blank's place
  EXPECT_EQ(trace.column, 1);
  EXPECT_EQ(echo.text, "4 ");
  EXPECT_EQ(echo.last_line, "12 3");
  EXPECT_EQ(trace.echo, &echo);
}

}  // namespace
