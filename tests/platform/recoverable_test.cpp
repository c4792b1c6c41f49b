// Recoverable fatal errors and the muted console: both hold on their own
// thread only, nest, and end with their scope.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

TEST(FatalCatcher, TurnsFatalErrorIntoAnExceptionWithoutTheErrorFile) {
  const testing_support::ScopedTempDir dir;
  const testing_support::ConsoleCapture console;
  {
    const platform::FatalCatcher outer;
    {
      const platform::FatalCatcher inner;
      // The innermost catcher turns the call into an exception, so control comes back to the test.
      EXPECT_THROW(platform::fatal_error("inner"), platform::RecoverableError);
    }
    // The inner catcher is gone but the outer one still holds. If ending the inner scope switched
    // catching off altogether, this call would end the test process.
    try {
      platform::fatal_error("integration failed at x=3");
      ADD_FAILURE() << "fatal_error returned";
    } catch (const platform::RecoverableError& e) {
      EXPECT_EQ(std::string(e.what()), "integration failed at x=3");
    }
  }
  // A caught error leaves no trace: nothing on the console and no error file.
  EXPECT_EQ(console.output(), "");
  EXPECT_FALSE(testing_support::file_exists(platform::kErrorFileName));
}

TEST(FatalCatcherDeathTest, EndsWithItsScopeAndHoldsOnItsOwnThreadOnly) {
  const testing_support::ScopedTempDir dir;
  const testing_support::ConsoleCapture console("\n");
  { const platform::FatalCatcher gone; }
  // EXPECT_EXIT runs the statement in a child process, so the exit with status 1 does not end the
  // test itself.
  EXPECT_EXIT(platform::fatal_error("after the scope"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        const platform::FatalCatcher here;
        std::thread other([] { platform::fatal_error("on another thread"); });
        other.join();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(ConsoleMute, SilencesOnlyItsThreadUntilItEnds) {
  const testing_support::ConsoleCapture console;
  {
    const platform::ConsoleMute mute;
    platform::write_text("hidden\n");
    std::thread other([] { platform::write_text("other thread\n"); });
    // Joining inside the scope ensures the other thread writes while the mute is still in force
    // here.
    other.join();
  }
  platform::write_text("shown\n");
  EXPECT_EQ(console.output(), "other thread\nshown\n");
}

}  // namespace
