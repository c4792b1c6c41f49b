// Tests of the file layer: the text-mode reading rules (CR dropped, Ctrl-Z
// ends the file), line numbers, and the append/create helpers with failures.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedTempDir;
using testing_support::write_file;

// Pairing the text with the line number lets one table comparison check both, so a wrong count
// fails even when the text is right.
struct Line {
  std::string text;
  int line_number_after;  // line_number() once the line has been read

  bool operator==(const Line&) const = default;
};

// PrintToString quotes the text and escapes control characters, so a failing case shows the LF, CR
// or Ctrl-Z bytes that would otherwise be invisible in the report.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << testing::PrintToString(l.text) << "@" << l.line_number_after;
}

// Reads until read_line() fails and records line_number() after each success, so every entry holds
// the count as it stood once that line was consumed.
std::vector<Line> read_all_lines(const std::string& name) {
  platform::TextFile file;
  EXPECT_TRUE(file.open(name));
  std::vector<Line> lines;
  std::string line;
  while (file.read_line(line)) lines.push_back({line, file.line_number()});
  // The failing read that ended the loop must also have cleared the string, not left the previous
  // line's text in it.
  EXPECT_EQ(line, "");
  EXPECT_EQ(file.get(), -1);  // stays at the end
  return lines;
}

TEST(TextFile, ReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  };
  // Counting starts at 1 and goes up with each LF read, so "a\nlast" gives 2 for both lines: the
  // second has no LF to count. Text before a Ctrl-Z still forms a line, as "ab" with number 1
  // shows. The literals are split after \x1a because a hex escape would swallow a following b, c
  // or a as further digits. The NUL case passes its length, 4, since a plain literal would stop at
  // the NUL.
  const Case cases[] = {
      {"LF line ends", "a\nbc\n", {{"a\n", 2}, {"bc\n", 3}}},
      {"CR LF reads like LF", "a\r\nbc\r\n", {{"a\n", 2}, {"bc\n", 3}}},
      {"lone CR is dropped", "a\rb\n", {{"ab\n", 2}}},
      {"several CRs", "\r\r\n\r", {{"\n", 2}}},
      {"last line without line end", "a\nlast", {{"a\n", 2}, {"last", 2}}},
      {"empty lines", "\n\n", {{"\n", 2}, {"\n", 3}}},
      {"empty file", "", {}},
      {"Ctrl-Z ends the file",
       "a\n\x1a"
       "b\n",
       {{"a\n", 2}}},
      {"Ctrl-Z inside a line",
       "ab\x1a"
       "cd\n",
       {{"ab", 1}}},
      {"Ctrl-Z after CR", "x\r\x1a\n", {{"x", 1}}},
      {"Ctrl-Z first",
       "\x1a"
       "abc\n",
       {}},
      {"byte 255 is a character", "\xff\n", {{"\xff\n", 2}}},
      {"NUL is a character", std::string("a\0b\n", 4), {{std::string("a\0b\n", 4), 2}}},
  };
  const ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("in.txt", c.bytes);
    EXPECT_EQ(read_all_lines("in.txt"), c.lines);
  }
}

TEST(TextFile, CharactersAndLineNumbers) {
  const ScopedTempDir dir;
  write_file("in.txt", "ab\r\nc");
  platform::TextFile file;
  ASSERT_TRUE(file.open("in.txt"));
  EXPECT_EQ(file.line_number(), 1);
  // Reads "ab\r\nc" one character at a time: the CR never shows, so the third call gives the LF,
  // and only that call moves the line number from 1 to 2.
  EXPECT_EQ(file.get(), 'a');
  EXPECT_EQ(file.get(), 'b');
  EXPECT_EQ(file.line_number(), 1);
  EXPECT_EQ(file.get(), '\n');
  EXPECT_EQ(file.line_number(), 2);
  EXPECT_EQ(file.get(), 'c');
  EXPECT_EQ(file.get(), -1);
  // A second read at the end must give -1 again and leave the line number alone.
  EXPECT_EQ(file.get(), -1);
  EXPECT_EQ(file.line_number(), 2);
}

TEST(TextFile, MissingFileDoesNotOpen) {
  const ScopedTempDir dir;
  platform::TextFile file;
  EXPECT_FALSE(file.open("no such file.txt"));
  EXPECT_EQ(platform::last_error_text(), "No such file or directory");
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.get(), -1);
  // The old content makes it visible that a failed read clears the string.
  std::string line = "old";
  EXPECT_FALSE(file.read_line(line));
  EXPECT_EQ(line, "");
}

TEST(AppendToFile, AppendsBlocksAndCreatesTheFile) {
  const ScopedTempDir dir;
  EXPECT_TRUE(platform::append_to_file("results.txt", "first block\n"));
  // The CR must survive here: appending writes bytes as given, and only TextFile drops CRs when
  // reading.
  EXPECT_TRUE(platform::append_to_file("results.txt", "second\r\nblock"));
  EXPECT_TRUE(platform::append_to_file("results.txt", ""));
  EXPECT_EQ(read_file("results.txt"), "first block\nsecond\r\nblock");

  // Creating over an existing file must empty it, not keep the old blocks.
  EXPECT_TRUE(platform::create_empty_file("results.txt"));
  EXPECT_EQ(read_file("results.txt"), "");
  EXPECT_TRUE(platform::append_to_file("results.txt", "again\n"));
  EXPECT_TRUE(platform::write_file("results.txt", "replaced\n"));
  EXPECT_EQ(read_file("results.txt"), "replaced\n");
}

TEST(AppendToFile, ReportsFailure) {
  const ScopedTempDir dir;
  EXPECT_FALSE(platform::append_to_file("missing/results.txt", "x"));
  EXPECT_EQ(platform::last_error_text(), "No such file or directory");
  // A failed append must not create the missing parent directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists("missing"));

  // A path that exists but is a directory fails for a different reason than a missing parent.
  std::filesystem::create_directory("a directory");
  EXPECT_FALSE(platform::append_to_file("a directory", "x"));
  EXPECT_FALSE(platform::create_empty_file("missing/results.txt"));
  EXPECT_FALSE(platform::write_file("a directory", "x"));

  // The open succeeds and the data only fails to reach the device when the
  // file is closed: that must be reported too.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(platform::append_to_file("/dev/full", "block\n"));
    EXPECT_EQ(platform::last_error_text(), "No space left on device");
  }
}

}  // namespace
