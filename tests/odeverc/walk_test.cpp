// The walk of the experiments: the output times against hand-computed
// tables, the initial states and solution shapes of the system kinds, the
// order of a step engine's calls, and the two step drivers walked as engines
// against the closed form of 1 → 2 and against their plain calls.
#include "odeverc/walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "odeverc/networks.h"
#include "odeverc/sgrk23.h"
#include "odeverc/step_engines.h"
#include "odeverc/verner.h"
#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

using odeverc_test::network;
using testing_support::ConsoleCapture;

// Two experiments: ti = 0 with measurements at 0.5, 1, 1; ti = 1 with one at 2.
struct Times {
  math::Vector ti{0.0, 1.0};
  math::IntVector num_pts{3, 1};
  math::TimeTable time{{0.5, 1.0, 1.0}, {2.0}};
};

std::vector<double> walked_times(const odeverc::OutputTimes& times) {
  std::vector<double> out;
  double t = times.initial();
  for (int k = 1; k <= times.count(); ++k) {
    t = times.next(k, t);
    out.push_back(t);
  }
  return out;
}

TEST(OutputTimes, MeasurementTimesAndEquallySpacedRepeatedSums) {
  const Times x;
  const math::Vector one_to_ten_tenths{0.0};  // ti = 0, last measurement 1
  const math::IntVector one{1};
  const math::TimeTable at_one{{1.0}};
  struct Case {
    const char* name;
    odeverc::OutputSchedule schedule;
    int e;
    std::vector<double> expected;
  };
  const std::vector<Case> cases{
      {"measured, repeated time kept",
       odeverc::output_schedule(odeverc::kModelSystem, x.ti, x.num_pts, x.time, 0),
       1,
       {0.5, 1.0, 1.0}},
      {"measured, second experiment",
       odeverc::output_schedule(odeverc::kVariationalSystem, x.ti, x.num_pts, x.time, 0),
       2,
       {2.0}},
      // Δ = 1/10 added ten times: the sums of doubles, not k·Δ, and the last
      // falls short of the last measurement time.
      {"tenths",
       odeverc::output_schedule(odeverc::kModelEquallySpaced, one_to_ten_tenths, one, at_one, 10),
       1,
       {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999, 0.8999999999999999,
        0.9999999999999999}},
      // From ti = 1 to the last measurement 2 in thirds.
      {"thirds from ti",
       odeverc::output_schedule(odeverc::kModelEquallySpaced, x.ti, x.num_pts, x.time, 3),
       2,
       {1.3333333333333333, 1.6666666666666665, 1.9999999999999998}},
      // From ti = 0 to 1 (the last of three measurements) in halves.
      {"halves",
       odeverc::output_schedule(odeverc::kModelEquallySpaced, x.ti, x.num_pts, x.time, 2),
       1,
       {0.5, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const odeverc::OutputTimes times = c.schedule.of(c.e);
    EXPECT_EQ(times.count(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(c.schedule.count(c.e), times.count());
    EXPECT_EQ(walked_times(times), c.expected);
    EXPECT_EQ(times.last(), c.expected.back());
  }
}

TEST(OutputTimes, NoMeasurementsLeaveTheLastTimeAtTheStart) {
  const math::Vector ti{3.0};
  const math::IntVector none{0};
  const math::TimeTable empty{math::Vector()};
  const odeverc::OutputTimes times =
      odeverc::output_schedule(odeverc::kModelSystem, ti, none, empty, 0).of(1);
  EXPECT_EQ(times.count(), 0);
  EXPECT_EQ(times.last(), 3.0);
}

// N = 2, P = 2: the concentrations, sensitivities 0; for quasilinearization
// the particular solution equal to the concentrations, the homogeneous 0.
TEST(InitialState, EachKindInItsLayout) {
  const math::Matrix init_vals{{1.0, 2.0}, {3.0, 4.0}};
  struct Case {
    odeverc::SystemKind kind;
    math::Vector expected;
  };
  const std::vector<Case> cases{
      {odeverc::kModelSystem, {3.0, 4.0}},
      {odeverc::kModelEquallySpaced, {3.0, 4.0}},
      {odeverc::kVariationalSystem, {3.0, 4.0, 0.0, 0.0, 0.0, 0.0}},
      {odeverc::kQuasilinearizationSystem, {3.0, 4.0, 3.0, 4.0, 0.0, 0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(odeverc::state_size(c.kind, 2, 2), c.expected.size());
    // Left over from a longer state of another kind: every entry is written.
    math::Vector y(c.expected.size(), 7.0);
    odeverc::initial_state(c.kind, 2, 2, init_vals, 2, y);
    EXPECT_EQ(y, c.expected);
  }
}

TEST(SizedSolutions, OneRowPerOutputTime) {
  const Times x;
  const odeverc::Solutions measured = odeverc::sized_solutions(
      odeverc::output_schedule(odeverc::kModelSystem, x.ti, x.num_pts, x.time, 0), 2, 4);
  const odeverc::Solutions spaced = odeverc::sized_solutions(
      odeverc::output_schedule(odeverc::kModelEquallySpaced, x.ti, x.num_pts, x.time, 5), 2, 4);
  ASSERT_EQ(measured.size(), 2);
  EXPECT_EQ(measured(1).rows(), 3);
  EXPECT_EQ(measured(2).rows(), 1);
  EXPECT_EQ(spaced(1).rows(), 5);
  EXPECT_EQ(spaced(2).rows(), 5);
  EXPECT_EQ(spaced(2).cols(), 4);
}

// Records its calls and answers each advance with (t, call number).
class RecordingEngine final : public odeverc::StepEngine {
 public:
  std::vector<std::string> calls;
  void start(int experiment, const math::Vector& y0, const odeverc::OutputTimes& times) override {
    calls.push_back("start " + std::to_string(experiment) + " y0=" + std::to_string(y0(1)) +
                    " t0=" + std::to_string(times.initial()) +
                    " last=" + std::to_string(times.last()));
  }
  void advance_to(double t, math::Vector& y) override {
    calls.push_back("to " + std::to_string(t));
    y(1) = t;
    y(2) = static_cast<double>(calls.size());
  }
};

TEST(Walk, StartsEachExperimentAndAdvancesToEachOutputTimeInTurn) {
  const Times x;
  const math::Matrix init_vals{{1.0, 0.0}, {2.0, 0.0}};
  const odeverc::OutputSchedule schedule =
      odeverc::output_schedule(odeverc::kModelSystem, x.ti, x.num_pts, x.time, 0);
  odeverc::Solutions solutions = odeverc::sized_solutions(schedule, 2, 2);
  RecordingEngine engine;
  odeverc::walk_experiments(engine, {odeverc::kModelSystem, 2, 1, init_vals}, schedule, solutions);
  const std::vector<std::string> expected{
      "start 1 y0=1.000000 t0=0.000000 last=1.000000", "to 0.500000", "to 1.000000", "to 1.000000",
      "start 2 y0=2.000000 t0=1.000000 last=2.000000", "to 2.000000",
  };
  EXPECT_EQ(engine.calls, expected);
  EXPECT_EQ(solutions(1)(2, 1), 1.0);
  EXPECT_EQ(solutions(1)(2, 2), 3.0);
  EXPECT_EQ(solutions(2)(1, 1), 2.0);
  EXPECT_EQ(solutions(2)(1, 2), 6.0);
}

class StepEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odeverc::verner = odeverc::build_verner();
    odeverc::sgrk23 = odeverc::build_sgrk23();
    network = {2, {1}, {2}};
  }
  void TearDown() override { odeverc::set_step_observer(nullptr); }

  const math::Vector parameter{0.8};
  const math::Vector controls;
  const double tol = 1e-10;
  const double h_init = 0.01;
  // Two experiments of 1 → 2: from (1, 0) at 0, from (2, 0.5) at 0.5.
  const math::Matrix init_vals{{1.0, 0.0}, {2.0, 0.5}};
  const math::IntVector num_pts{3, 2};
  const math::Vector ti{0.0, 0.5};
  const math::TimeTable time{{0.5, 1.5, 3.0}, {1.0, 4.0}};

  odeverc::StepProblem step_problem() const {
    return {
        odeverc_test::kUnusedNetwork,   2, parameter, controls, tol, tol, &odeverc_test::kNetwork,
        &odeverc_test::kNetworkJacobian};
  }

  odeverc::Solutions walk(odeverc::StepEngine& engine) const { return walk(engine, init_vals); }
  odeverc::Solutions walk(odeverc::StepEngine& engine, const math::Matrix& initial) const {
    ConsoleCapture capture;
    const odeverc::OutputSchedule schedule =
        odeverc::output_schedule(odeverc::kModelSystem, ti, num_pts, time, 0);
    odeverc::Solutions solutions = odeverc::sized_solutions(schedule, 2, 2);
    odeverc::walk_experiments(engine, {odeverc::kModelSystem, 2, 1, initial}, schedule, solutions);
    return solutions;
  }

  // y1 = a·e^{-k(t − ti)}, y2 = b + a·(1 − e^{-k(t − ti)}).
  void expect_closed_form(const odeverc::Solutions& s, double accuracy) const {
    for (int e = 1; e <= 2; ++e) {
      for (int k = 1; k <= num_pts(e); ++k) {
        SCOPED_TRACE(testing::Message() << "experiment " << e << ", point " << k);
        const double decay = std::exp(-parameter(1) * (time(e)(k) - ti(e)));
        EXPECT_NEAR(s(e)(k, 1), init_vals(e, 1) * decay, accuracy);
        EXPECT_NEAR(s(e)(k, 2), init_vals(e, 2) + init_vals(e, 1) * (1 - decay), accuracy);
      }
    }
  }
};

TEST_F(StepEngineTest, BothDriversMeetTheClosedForm) {
  odeverc::ExplicitEngine explicit_engine(step_problem(), h_init);
  expect_closed_form(walk(explicit_engine), 1e-8);
  odeverc::StiffEngine stiff_engine(step_problem(), h_init);
  expect_closed_form(walk(stiff_engine), 1e-6);
}

// The walk calls the plain drivers interval by interval, each from the step
// size (and SGRK23's error ratio) the last one returned, across experiments.
TEST_F(StepEngineTest, WalkedEnginesGiveThePlainDriversBitsAndCarriedStep) {
  for (const int stiff : {0, 1}) {
    SCOPED_TRACE(stiff);
    ConsoleCapture capture;
    odeverc::Solutions expected(2);
    double h = h_init;
    double err = 1.0;
    const odeverc::Sgrk23Coefficients& c = odeverc::sgrk23;
    for (int e = 1; e <= 2; ++e) {
      expected(e) = math::Matrix(num_pts(e), 2);
      math::Vector y{init_vals(e, 1), init_vals(e, 2)};
      double t = ti(e);
      for (int k = 1; k <= num_pts(e); ++k) {
        const odeverc::IntegratorResult r =
            stiff == 0 ? odeverc::dverk(odeverc_test::kUnusedNetwork, 2, t, time(e)(k), h, y,
                                        parameter, controls, tol, tol, &odeverc_test::kNetwork)
                       : odeverc::SGRK23(odeverc_test::kUnusedNetwork, 2, t, time(e)(k), h, y,
                                         parameter, controls, tol, tol, err, 0,
                                         &odeverc_test::kNetwork, &odeverc_test::kNetworkJacobian,
                                         3, 2, c.alphamat, c.gammamat, c.coef, c.embcoef);
        h = r.next_h;
        err = r.error_ratio;
        y = r.state;
        expected(e)(k, 1) = y(1);
        expected(e)(k, 2) = y(2);
        t = time(e)(k);
      }
    }
    if (stiff == 0) {
      odeverc::ExplicitEngine engine(step_problem(), h_init);
      const odeverc::Solutions s = walk(engine);
      for (int e = 1; e <= 2; ++e) EXPECT_EQ(s(e), expected(e));
      EXPECT_EQ(engine.step_size(), h);
    } else {
      odeverc::StiffEngine engine(step_problem(), h_init);
      const odeverc::Solutions s = walk(engine);
      for (int e = 1; e <= 2; ++e) EXPECT_EQ(s(e), expected(e));
      EXPECT_EQ(engine.step_size(), h);
      EXPECT_EQ(engine.error_ratio(), err);
    }
  }
}

std::vector<int> observed_experiments;
void record_experiment(const odeverc::StepInfo& info, const math::Vector&, int) {
  if (observed_experiments.empty() || observed_experiments.back() != info.experiment) {
    observed_experiments.push_back(info.experiment);
  }
}

// The step observer hears each experiment's number; a failure names the
// experiment it happened in.
TEST_F(StepEngineTest, TheWalkNamesTheExperimentToTheObserverAndInFailures) {
  observed_experiments.clear();
  odeverc::set_step_observer(record_experiment);
  odeverc::ExplicitEngine engine(step_problem(), h_init);
  walk(engine);
  EXPECT_EQ(observed_experiments, (std::vector<int>{1, 2}));

  // A concentration of experiment 2 that is not finite makes the
  // right-hand side of its first step not finite.
  math::Matrix overflowing = init_vals;
  overflowing(2, 1) = std::numeric_limits<double>::infinity();
  odeverc::StiffEngine stiff(step_problem(), h_init);
  try {
    walk(stiff, overflowing);
    FAIL() << "no failure";
  } catch (const platform::Error& error) {
    // The step size is the one carried over from experiment 1.
    const std::string message = error.what();
    EXPECT_TRUE(
        message.starts_with("SGRK23: right-hand side entry 1 is -inf in the step from "
                            "x=0.5 with step size h="))
        << message;
    EXPECT_TRUE(message.ends_with(", in experiment 2")) << message;
  }
}

}  // namespace
