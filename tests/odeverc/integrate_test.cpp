// The experiment integration driver: the four system kinds against closed
// forms, the equally spaced output times, the control vector passed on and
// the step size carried from one experiment to the next.
#include "odeverc/integrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "odeverc/networks.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/format.h"
#include "problem/problem.h"
#include "support/test_support.h"

namespace {

using odeverc_test::network;
using testing_support::ConsoleCapture;

// Test routines in the places of the eight model routines.
struct Routines {
  model::Handle rhs0 = &odeverc_test::kNetwork;
  model::Handle rhs1 = &odeverc_test::kSensitivity;
  model::Handle rhs2 = &odeverc_test::kQuasilinear;
  model::Handle jac0 = &odeverc_test::kNetworkJacobian;
  model::Handle jac1 = &odeverc_test::kSensitivityJacobian;
  model::Handle jac2 = &odeverc_test::kQuasilinearJacobian;
};

// The defaults are two experiments of the reaction 1 → 2 at k = 0.8. Row e of init_vals belongs to
// entry e of num_pts, ti and time, and integrate() counts the experiments by the rows of
// init_vals. A test that changes the number of experiments must therefore replace all four
// together.
struct Experiments {
  int num_eqns = 2;
  int num_parms = 1;
  math::Vector parameter{0.8};
  math::Vector contls;
  double h_init = 0.1;
  double tol = 1e-9;
  math::Matrix init_vals{{1.0, 0.0}, {2.0, 0.5}};
  math::IntVector num_pts{3, 2};
  math::Vector ti{0.0, 0.5};
  math::TimeTable time{{0.0, 0.5, 1.5}, {1.0, 2.0}};
  // Stays 0 except in the tests of equally spaced output, where it sets the number of rows per
  // experiment in place of num_pts.
  int num_out_points = 0;
};

// Runs the driver with the console captured (its text into *console if given).
odeverc::Solutions integrate(int stiff,
                             odeverc::SystemKind kind,
                             const Experiments& x,
                             const Routines& r = {},
                             odeverc::Controls controls = odeverc::Controls::kEmpty,
                             std::string* console = nullptr) {
  // The capture must exist before the driver runs, since the integrators print their step lines
  // while they work.
  ConsoleCapture capture;
  const odeverc::Integration how{stiff == 0 ? odeverc::Method::explicit_rk : odeverc::Method::stiff,
                                 kind, controls, x.num_out_points};
  // The positions matter: the second and third places have no test routine and stay null, so the
  // kinds run here must not need them.
  const model::Handles routines{r.rhs0, nullptr, nullptr, r.rhs1, r.rhs2, r.jac0, r.jac1, r.jac2};
  problem::Network reactions;
  reactions.num_eqns = x.num_eqns;
  reactions.num_parms = x.num_parms;
  problem::Experiments experiments;
  experiments.num_exps = x.init_vals.rows();
  experiments.init_vals = x.init_vals;
  experiments.num_pts = x.num_pts;
  experiments.ti = x.ti;
  experiments.time = x.time;
  problem::Settings settings;
  settings.h_init = x.h_init;
  // One tolerance serves as both the absolute and the relative one, so the tests can scale their
  // error bounds by a single number.
  settings.abs_tol = x.tol;
  settings.rel_tol = x.tol;
  odeverc::Solutions s = odeverc::integrate_experiments(how, routines, reactions, experiments,
                                                        settings, x.parameter, x.contls);
  if (console != nullptr) *console = capture.output();
  return s;
}

// The full state of each kind for 1 → 2 at rate k, from (a, b) after τ.
math::Vector closed_form(odeverc::SystemKind kind, double k, double a, double b, double tau) {
  // The total a + b is conserved, so x2 is b plus whatever x1 has lost. The sensitivities are the
  // derivatives by k of x1 and x2, equal in size and opposite in sign.
  const double e = std::exp(-k * tau);
  const double x1 = a * e;
  const double x2 = b + a * (1 - e);
  if (kind == odeverc::kVariationalSystem) return {x1, x2, -tau * a * e, tau * a * e};
  if (kind == odeverc::kQuasilinearizationSystem) {
    // Entries 3 and 4 are the particular solution x − k·∂x/∂k. For the first component that is a·e
    // + k·τ·a·e = a·e·(1 + k·τ); with a = 1, k = 0.8 and τ = 0.5 it is about 0.670·1.4 = 0.938.
    // The last two entries are the same sensitivities as in the variational system.
    return {x1,           x2,         a * e * (1 + k * tau), b + a * (1 - e * (1 + k * tau)),
            -tau * a * e, tau * a * e};
  }
  return {x1, x2};
}

// Both coefficient tables are global and are filled before each test, because most tests run the
// explicit and the stiff method in turn. The network is global as well, so it is set anew here to
// 1 → 2 and cannot be left over from another test.
class IntegrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odeverc::verner = odeverc::build_verner();
    odeverc::sgrk23 = odeverc::build_sgrk23();
    network = {2, {1}, {2}};
  }
};

TEST_F(IntegrateTest, EveryKindMeetsItsClosedFormAtTheMeasurementTimes) {
  struct Case {
    int stiff;
    odeverc::SystemKind kind;
    int n;
    double tol;
  };
  using odeverc::kModelSystem;
  using odeverc::kQuasilinearizationSystem;
  using odeverc::kVariationalSystem;
  // With N = 2 components and P = 1 constant, the state has N = 2, N + N·P = 4 or 2·N + N·P = 6
  // entries. The stiff method runs at a looser tolerance, and the error bound below follows it.
  const Case cases[] = {{0, kModelSystem, 2, 1e-9},
                        {0, kVariationalSystem, 4, 1e-9},
                        {0, kQuasilinearizationSystem, 6, 1e-9},
                        {1, kModelSystem, 2, 1e-7},
                        {1, kVariationalSystem, 4, 1e-7},
                        {1, kQuasilinearizationSystem, 6, 1e-7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stiff " << c.stiff << " kind " << c.kind);
    Experiments x;
    x.tol = c.tol;
    const odeverc::Solutions s = integrate(c.stiff, c.kind, x);
    // The assertions on sizes stop the test before a missing solution, row or column is indexed.
    ASSERT_EQ(s.size(), 2);
    for (int e = 1; e <= 2; ++e) {
      ASSERT_EQ(s(e).rows(), x.num_pts(e));
      ASSERT_EQ(s(e).cols(), c.n);
      for (int k = 1; k <= x.num_pts(e); ++k) {
        // The rates do not depend on time, so only the time since the experiment's start counts:
        // the points 1.0 and 2.0 of experiment 2, which starts at 0.5, give τ = 0.5 and 1.5.
        const math::Vector exact = closed_form(c.kind, x.parameter(1), x.init_vals(e, 1),
                                               x.init_vals(e, 2), x.time(e)(k) - x.ti(e));
        // The factor 20 leaves room for the errors of single steps to add up over the interval.
        EXPECT_LT(odeverc_test::max_difference(s(e).row_vector(k), exact, c.n), 20 * c.tol)
            << "experiment " << e << " point " << k;
      }
    }
    // The first measurement of experiment 1 is at its initial time: the
    // row is the initial state itself.
    EXPECT_EQ(s(1).row_vector(1), closed_form(c.kind, x.parameter(1), 1.0, 0.0, 0.0));
  }
}

TEST_F(IntegrateTest, EquallySpacedOutputEndsAtTheLastMeasurementTime) {
  for (const int stiff : {0, 1}) {
    SCOPED_TRACE(stiff);
    Experiments x;
    x.tol = 1e-9;
    x.num_out_points = 4;
    const odeverc::Solutions s = integrate(stiff, odeverc::kModelEquallySpaced, x);
    for (int e = 1; e <= 2; ++e) {
      ASSERT_EQ(s(e).rows(), 4);
      // Row k lies at ti + k·Δ and the start itself gets no row. Both experiments span 1.5, so Δ =
      // 0.375 and the fourth row falls on the last measurement time, 1.5 or 2.0. The numbers of
      // measurements, 3 and 2, do not affect the number of rows.
      const double delta = (x.time(e)(x.num_pts(e)) - x.ti(e)) / 4;
      for (int k = 1; k <= 4; ++k) {
        const math::Vector exact = closed_form(odeverc::kModelSystem, x.parameter(1),
                                               x.init_vals(e, 1), x.init_vals(e, 2), k * delta);
        EXPECT_LT(odeverc_test::max_difference(s(e).row_vector(k), exact, 2), 1e-6);
      }
    }
  }
}

// A right-hand side of zeros that records the time of every call and the
// length of the control vector it received.
std::vector<double> call_times;
// The recorders are globals because the routine's fixed signature has no place for them. They grow
// over all runs, so a test clears the one it reads before it integrates.
std::vector<int> control_lengths;
math::Vector recording_rhs(const problem::Network&,
                           int n,
                           double t,
                           const math::Vector&,
                           const math::Vector&,
                           const math::Vector& contls) {
  call_times.push_back(t);
  control_lengths.push_back(contls.size());
  return math::Vector(n);
}
const model::RoutineRecord kRecording{"recording", recording_rhs, nullptr, nullptr, 5};

// One component starting at 1, one experiment with one point at t = 1.
Experiments one_point_experiment() {
  // Every field tied to the number of components or experiments is replaced together; the
  // parameter stays at its default, which the recording routine ignores.
  Experiments x;
  x.num_eqns = 1;
  x.init_vals = math::Matrix{{1.0}};
  x.num_pts = {1};
  x.ti = {0.0};
  x.time = {{1.0}};
  return x;
}

// With a zero right-hand side every interval is one dverk step whose first
// stage is evaluated at the interval's start: the starts are ti + Δ + Δ + ..
// (repeated addition, not ti + k·Δ).
TEST_F(IntegrateTest, EquallySpacedTimesAreRepeatedSums) {
  Experiments x = one_point_experiment();
  // Ten outputs over [0, 1] give Δ = 0.1. The first trial step of 1.0 is longer than that, so a
  // single step can cover an interval.
  x.num_out_points = 10;
  x.h_init = 1.0;
  Routines r;
  r.rhs0 = &kRecording;
  call_times.clear();
  const odeverc::Solutions s = integrate(0, odeverc::kModelEquallySpaced, x, r);
  // 10 intervals of one step each, with 8 stage evaluations per step. A rejected or additional
  // step would change the count and shift the indices 8·k used below.
  ASSERT_EQ(call_times.size(), 80u);
  double t = 0.0;
  bool differs = false;
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(call_times[static_cast<std::size_t>(8 * k)], t) << "interval " << k + 1;
    // Guards against a test that proves nothing: if both ways of computing the times agreed for
    // all k, the comparison above could not tell them apart. In double arithmetic they first part
    // at k = 6, where the sum is 0.6 and 6 * 0.1 is 0.6000000000000001.
    differs = differs || t != k * 0.1;
    t = t + 0.1;
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(s(1).row_vector(10), math::Vector{1.0});
}

TEST_F(IntegrateTest, ControlVectorIsEmptyOrPassedOn) {
  Experiments x = one_point_experiment();
  x.contls = {7.0, 8.0};
  Routines r;
  r.rhs0 = &kRecording;
  for (const odeverc::Controls controls : {odeverc::Controls::kEmpty, odeverc::Controls::kGiven}) {
    control_lengths.clear();
    integrate(0, odeverc::kModelSystem, x, r, controls);
    // Without a recorded call the loop below would have nothing to check and would pass.
    ASSERT_FALSE(control_lengths.empty());
    for (const int length : control_lengths) {
      EXPECT_EQ(length, controls == odeverc::Controls::kEmpty ? 0 : 2);
    }
  }
}

// The step size (and error ratio) at the end of experiment 1 is the first
// trial step of experiment 2, not h_init.
TEST_F(IntegrateTest, StepSizeCarriesIntoTheNextExperiment) {
  // Both experiments start at time 0 from the same state. The second lasts until 100, so that the
  // carried step can be taken whole and is not cut at the end of the interval.
  Experiments x;
  x.num_eqns = 1;
  x.init_vals = math::Matrix{{1.0}, {1.0}};
  x.num_pts = {1, 1};
  x.ti = {0.0, 0.0};
  x.time = {{1.0}, {100.0}};
  x.h_init = 0.01;
  Routines r;
  r.rhs0 = &odeverc_test::kZero;
  r.jac0 = &odeverc_test::kZeroJacobian;
  for (const int stiff : {0, 1}) {
    SCOPED_TRACE(stiff);
    const odeverc::Sgrk23Coefficients& c = odeverc::sgrk23;
    std::string first_lines;
    odeverc::IntegratorResult end_of_first;
    {
      // The scope ends this capture before integrate() starts its own.
      ConsoleCapture first;
      // Runs experiment 1 alone, with the arguments the driver is expected to use, to learn its
      // console lines and the step size it ends with. If the driver changes what it passes on,
      // these calls must change with it.
      end_of_first = stiff == 0
                         ? odeverc::dverk(odeverc_test::kUnusedNetwork, 1, 0.0, 1.0, 0.01, {1.0},
                                          x.parameter, {}, x.tol, x.tol, r.rhs0)
                         : odeverc::SGRK23(odeverc_test::kUnusedNetwork, 1, 0.0, 1.0, 0.01, {1.0},
                                           x.parameter, {}, x.tol, x.tol, 1.0, 0, r.rhs0, r.jac0, 3,
                                           2, c.alphamat, c.gammamat, c.coef, c.embcoef);
      first_lines = first.output();
    }
    std::string all;
    integrate(stiff, odeverc::kModelSystem, x, r, odeverc::Controls::kEmpty, &all);
    // Once the driver's output is known to begin with the lines of the lone run, the line that
    // follows them must be the first step of experiment 2.
    ASSERT_EQ(all.substr(0, first_lines.size()), first_lines);
    const double h = end_of_first.next_h;
    // The stiff method's line shows the step size already enlarged for the next step, by 0.9·6 =
    // 5.4, whereas the explicit method's shows the step just taken. In both lines x is the time
    // reached, which equals h because experiment 2 starts at 0.
    const double shown = stiff == 0 ? h : h * (0.9 * 6.0);
    EXPECT_EQ(
        all.substr(first_lines.size(), all.find('\n', first_lines.size()) + 1 - first_lines.size()),
        platform::strprintf("h=%g,x=%g ,1\n", shown, h));
  }
}

}  // namespace
