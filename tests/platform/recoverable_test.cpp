// The muted console: it holds on its own thread only and ends with its
// scope.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/console.h"
#include "support/test_support.h"

namespace {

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
