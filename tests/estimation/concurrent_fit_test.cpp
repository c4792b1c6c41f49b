// Two problems fitted at the same time in one process, on two threads, give
// the bits each gives alone: nothing below the entry points keeps a problem
// of its own, and the per-thread caches of the model routines and engines
// follow the network they are handed.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "estimation/robust.h"
#include "fit_fixture.h"
#include "platform/console.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace {

// Both passes of the quiet fit on a copy of p, without progress lines.
estimation::FitOutcome fit(const problem::Problem& p, problem::Method method) {
  const platform::ConsoleMute mute;
  problem::Problem copy = p;
  return estimation::quiet_fit(copy, method, false);
}

void expect_same_bits(const estimation::FitOutcome& actual,
                      const estimation::FitOutcome& alone,
                      const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(actual.parameter.size(), alone.parameter.size());
  for (int k = 1; k <= alone.parameter.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.parameter(k)),
              std::bit_cast<std::uint64_t>(alone.parameter(k)))
        << "rate constant " << k << ": " << actual.parameter(k) << " against "
        << alone.parameter(k);
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.ssr), std::bit_cast<std::uint64_t>(alone.ssr))
      << actual.ssr << " against " << alone.ssr;
  EXPECT_EQ(actual.converged, alone.converged);
  EXPECT_EQ(actual.iterations, alone.iterations);
}

TEST(ConcurrentFits, TwoNetworksOnTwoThreadsGiveTheBitsOfEachAlone) {
  fit_fixture::set_up_tables();
  // One reaction and two components, against a chain of two reactions with
  // two experiments: different sizes, so that a cache or a buffer shared
  // between the threads would show.
  const problem::Problem first = fit_fixture::load("examples/first_order/data.txt");
  const problem::Problem consecutive = fit_fixture::load("examples/consecutive/data.txt");
  ASSERT_NE(first.network(), consecutive.network());

  struct Case {
    const char* name;
    problem::Method method;
  };
  const Case cases[] = {{"explicit", problem::Method::explicit_rk},
                        {"stiff", problem::Method::stiff},
                        {"bdf", problem::Method::bdf},
                        {"exact", problem::Method::exact}};
  constexpr int kRounds = 3;
  constexpr std::size_t kFitsPerThread = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const estimation::FitOutcome first_alone = fit(first, c.method);
    const estimation::FitOutcome consecutive_alone = fit(consecutive, c.method);
    ASSERT_TRUE(first_alone.converged);
    ASSERT_TRUE(consecutive_alone.converged);
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE(round);
      std::vector<estimation::FitOutcome> a(kFitsPerThread);
      std::vector<estimation::FitOutcome> b(kFitsPerThread);
      // Both threads start together and fit their problems several times
      // over, so that each integrates while the other is at every stage of
      // its fit.
      std::latch start(2);
      std::thread one([&] {
        start.arrive_and_wait();
        for (estimation::FitOutcome& outcome : a) outcome = fit(first, c.method);
      });
      std::thread two([&] {
        start.arrive_and_wait();
        for (estimation::FitOutcome& outcome : b) outcome = fit(consecutive, c.method);
      });
      one.join();
      two.join();
      for (const estimation::FitOutcome& outcome : a) {
        expect_same_bits(outcome, first_alone, "first_order");
      }
      for (const estimation::FitOutcome& outcome : b) {
        expect_same_bits(outcome, consecutive_alone, "consecutive");
      }
    }
  }
}

}  // namespace
