// Console prompts driven by scripted input.
#include "console/prompts.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using testing_support::ConsoleCapture;

TEST(PromptString, KeepsBlanksAndRemovesOnlyTheLineEnd) {
  const struct {
    const char* name;
    const char* input;
    const char* expected;
  } kCases[] = {
      {"blanks kept", "  data.txt  \n", "  data.txt  "},
      {"empty line", "\n", ""},
      {"end of input", "", ""},
      {"last line without line end keeps every character", "results.txt", "results.txt"},
      {"CR LF answer", "file.txt\r\n", "file.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console(c.input);
    EXPECT_EQ(console::prompt_string("Data file?\n"), c.expected);
    EXPECT_EQ(console.output(), "Data file?\n\n");
  }
}

// Both ends of the range are accepted. The first number found is taken and the rest of the line
// dropped: "1 2", "1x" and "#1" all give 1.
TEST(PromptNumber, AcceptsTheFirstValueWithinTheRange) {
  const struct {
    const char* input;
    double expected;
  } kCases[] = {
      {"1\n", 1.0}, {"0\n", 0.0}, {"0.5\n", 0.5}, {"1 2\n", 1.0}, {"1x\n", 1.0}, {"#1\n", 1.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    ConsoleCapture console(c.input);
    EXPECT_EQ(console::prompt_number("Q ", 0.0, 1.0), c.expected);
    EXPECT_EQ(console.output(), "Q \n");
  }
}

TEST(PromptNumber, RepeatsThePromptAfterEachWrongAnswer) {
  // Five refusals before the 1: the answers 2 and 'a' draw the range message, while yes, the empty
  // line and {1} draw the one for no number.
  ConsoleCapture console("2\nyes\n\n'a'\n{1}\n1\n");
  EXPECT_EQ(console::prompt_number("Q ", 0.0, 1.0), 1.0);
  const std::string range = "A number from 0 to 1 is expected here - try again\n";
  const std::string nan = "A number is expected - try again\n";
  EXPECT_EQ(console.output(),
            "Q \n" + range + "Q \n" + nan + "Q \n" + nan + "Q \n" + range + "Q \n" + nan + "Q \n");
}

// The 7 is refused, and the second prompt meets the end of input. prompt_string takes that as an
// empty answer, but here an empty answer means asking again.
TEST(PromptNumber, EndOfInputIsFatalInsteadOfAskingForEver) {
  testing_support::ScopedTempDir dir;
  ConsoleCapture console("7\n");
  // The exit happens in a child process, so the parent checks the message through the file left
  // behind; the empty pattern accepts any text on standard error.
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { console::prompt_number("Q ", 0.0, 1.0); }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing_support::read_file("ratefit.err"), "no answer: console input ended\n");
}

}  // namespace
