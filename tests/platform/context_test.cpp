// Tests of the context frames of fatal-error messages: innermost phrase
// first, each frame gone with its scope, and the text in the fatal message.
#include "platform/context.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fatal.h"
#include "platform/format.h"
#include "support/test_support.h"

namespace {

std::string in_step(const void* x) {
  return platform::strprintf(" in the step from x=%g", *static_cast<const double*>(x));
}
std::string in_experiment(const void* e) {
  return platform::strprintf(", in experiment %d", *static_cast<const int*>(e));
}

TEST(Context, PhrasesInnermostFirstAndOnlyWhileInScope) {
  EXPECT_EQ(platform::context_text(), "");
  int e = 1;
  const platform::ScopedContext experiment(in_experiment, &e);
  {
    double x = 0.5;
    const platform::ScopedContext step(in_step, &x);
    x = 0.75;  // described when asked for, not when set
    EXPECT_EQ(platform::context_text(), " in the step from x=0.75, in experiment 1");
  }
  e = 2;
  EXPECT_EQ(platform::context_text(), ", in experiment 2");
}

[[noreturn]] void fail_in_experiment() {
  const int e = 3;
  const platform::ScopedContext experiment(in_experiment, &e);
  platform::fatal_error("attempt to divide by 0");
}

TEST(Context, FatalMessageEndsWithThePhrases) {
  EXPECT_EQ(testing_support::fatal_message(fail_in_experiment),
            "attempt to divide by 0, in experiment 3");
  EXPECT_EQ(platform::context_text(), "");
}

}  // namespace
