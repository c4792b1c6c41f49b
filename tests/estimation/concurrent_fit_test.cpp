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

#include "estimation/estimation.h"
#include "estimation/robust.h"
#include "estimation/search.h"
#include "fit_fixture.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "problem/method.h"
#include "problem/problem.h"
#include "support/test_support.h"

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

// Tells `reached` when its run's first pass starts, then waits for `go`
// when it is given one.
class PassGate final : public estimation::SearchListener {
 public:
  PassGate(std::latch& reached, std::latch* go) : reached_(reached), go_(go) {}
  void pass_started(const estimation::PassStarted& event) override {
    if (event.pass != 1) return;
    reached_.count_down();
    if (go_ != nullptr) go_->wait();
  }

 private:
  std::latch& reached_;
  std::latch* go_;
};

// Two runs of the driver at once, each with its own results file: a run
// that diverges waits at its first pass until the other, with other fit
// options and initial estimates, has begun its passes. The diverging run
// still takes its own plain steps and judges the divergence against its own
// initial estimate; the other run writes what it writes alone.
TEST(ConcurrentRuns, EachRunKeepsItsFitOptionsAndInitialEstimates) {
  fit_fixture::set_up_tables();
  const testing_support::ScopedTempDir dir;
  problem::Problem diverging = fit_fixture::load("examples/first_order/data.txt");
  diverging.parameter(1) = 1e5;
  const problem::Problem damped = fit_fixture::load("examples/first_order/data.txt");
  estimation::RunSettings diverging_settings;
  diverging_settings.method = problem::Method::stiff;
  estimation::RunSettings damped_settings;
  damped_settings.fit.robust = true;
  damped_settings.fit.profile = true;

  {
    const platform::ConsoleMute mute;
    problem::Problem alone = damped;
    testing_support::write_file("alone.txt", "");
    estimation::run_estimation(alone, "alone.txt", damped_settings);
  }
  testing_support::write_file("diverging.txt", "");
  testing_support::write_file("damped.txt", "");
  std::latch diverging_at_pass(1);
  std::latch damped_at_pass(1);
  PassGate diverging_gate(diverging_at_pass, &damped_at_pass);
  PassGate damped_gate(damped_at_pass, nullptr);
  diverging_settings.observer = &diverging_gate;
  damped_settings.observer = &damped_gate;
  std::string message;
  std::thread one([&] {
    const platform::ConsoleMute mute;
    try {
      estimation::run_estimation(diverging, "diverging.txt", diverging_settings);
    } catch (const platform::Error& error) {
      message = error.what();
    }
  });
  std::thread two([&] {
    const platform::ConsoleMute mute;
    diverging_at_pass.wait();
    problem::Problem p = damped;
    estimation::run_estimation(p, "damped.txt", damped_settings);
  });
  one.join();
  two.join();
  EXPECT_NE(message.find("during the integrations of the Newton-Raphson search (pass 1, "
                         "iteration 2); rate constant 1 has grown to "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(", more than 1e10 times its initial estimate 100000: the search has "
                         "diverged"),
            std::string::npos)
      << message;
  EXPECT_EQ(testing_support::read_file("damped.txt"), testing_support::read_file("alone.txt"));
}

}  // namespace
