// The two integrator drivers: accuracy against closed forms, the end-point
// rule and returned values, progress lines, rejections, a stiff network, and
// the guards that end a run which could not reach its end point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "odeverc/networks.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/format.h"
#include "support/test_support.h"

namespace {

using odeverc_test::network;
using testing_support::ConsoleCapture;
using testing_support::lines_of;

enum class Method { kVerner, kStiff };

const char* name_of(Method m) { return m == Method::kVerner ? "dverk" : "SGRK23"; }

struct Problem {
  int n = 0;
  double x = 0.0;
  double xend = 0.0;
  double h = 0.0;
  math::Vector y;
  math::Vector k;
  double tol = 1e-6;
  model::Handle rhs = &odeverc_test::kNetwork;
  model::Handle jac = &odeverc_test::kNetworkJacobian;
};

odeverc::IntegratorResult call_driver(Method m, const Problem& p) {
  if (m == Method::kVerner) {
    return odeverc::dverk(odeverc_test::kUnusedNetwork, p.n, p.x, p.xend, p.h, p.y, p.k, {}, p.tol,
                          p.tol, p.rhs);
  }
  const odeverc::Sgrk23Coefficients& c = odeverc::sgrk23;
  return odeverc::SGRK23(odeverc_test::kUnusedNetwork, p.n, p.x, p.xend, p.h, p.y, p.k, {}, p.tol,
                         p.tol, 1.0, 0, p.rhs, p.jac, 3, 2, c.alphamat, c.gammamat, c.coef,
                         c.embcoef);
}

struct DriverRun {
  odeverc::IntegratorResult result;
  std::string console;
};

DriverRun run_driver(Method m, const Problem& p) {
  ConsoleCapture capture;
  DriverRun run;
  run.result = call_driver(m, p);
  run.console = capture.output();
  return run;
}

class IntegrationDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odeverc::verner = odeverc::build_verner();
    odeverc::sgrk23 = odeverc::build_sgrk23();
    network = {3, {1, 2}, {2, 3}};
  }
};

TEST_F(IntegrationDriverTest, ReachesClosedFormOfConsecutiveReactions) {
  struct Case {
    Method method;
    double tol;
  };
  const Case cases[] = {{Method::kVerner, 1e-6},
                        {Method::kVerner, 1e-10},
                        {Method::kStiff, 1e-5},
                        {Method::kStiff, 1e-8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name_of(c.method) << " tol " << c.tol);
    const Problem p{3, 0.0, 3.0, 0.1, {1.0, 0.0, 0.0}, {2.0, 0.5}, c.tol};
    const DriverRun run = run_driver(c.method, p);
    const math::Vector exact = odeverc_test::consecutive_solution(2.0, 0.5, 1.0, 3.0);
    EXPECT_LT(odeverc_test::max_difference(run.result.state, exact, 3), 10 * c.tol);
  }
}

// The _into forms write the result a caller keeps, into the same storage
// call after call, with the bits of the returned result.
TEST_F(IntegrationDriverTest, IntoFormsReuseTheResultKept) {
  const odeverc::Sgrk23Coefficients& c = odeverc::sgrk23;
  for (const Method m : {Method::kVerner, Method::kStiff}) {
    SCOPED_TRACE(name_of(m));
    const Problem p{3, 0.0, 0.5, 0.1, {1.0, 0.0, 0.0}, {2.0, 0.5}, 1e-8};
    ConsoleCapture capture;
    const odeverc::IntegratorResult returned = call_driver(m, p);
    odeverc::IntegratorResult kept;
    const double* storage = nullptr;
    for (int call = 1; call <= 2; ++call) {
      if (m == Method::kVerner) {
        odeverc::dverk_into(odeverc_test::kUnusedNetwork, p.n, p.x, p.xend, p.h, p.y, p.k, {},
                            p.tol, p.tol, p.rhs, kept);
      } else {
        odeverc::SGRK23_into(odeverc_test::kUnusedNetwork, p.n, p.x, p.xend, p.h, p.y, p.k, {},
                             p.tol, p.tol, 1.0, 0, p.rhs, p.jac, 3, 2, c.alphamat, c.gammamat,
                             c.coef, c.embcoef, kept);
      }
      if (call == 1) storage = kept.state.data();
      EXPECT_EQ(kept.state.data(), storage) << "call " << call;
      EXPECT_EQ(kept.next_h, returned.next_h);
      EXPECT_EQ(kept.error_ratio, returned.error_ratio);
      EXPECT_EQ(kept.state, returned.state);
    }
  }
}

// An interval shorter than the trial step: one step, shortened to land on
// xend. dverk returns the next step derived from the shortened one; SGRK23
// returns the step its control proposed before shortening.
TEST_F(IntegrationDriverTest, EndPointRuleAndReturnedStep) {
  const Problem p{3, 0.0, 0.1, 1.0, {1.0, 0.0, 0.0}, {2.0, 0.5}, 1e-4};
  {
    const DriverRun run = run_driver(Method::kVerner, p);
    const math::Vector step =
        odeverc::dverk_step(odeverc_test::kUnusedNetwork, 3, 0.0, 0.1, p.y, p.k, {}, p.rhs);
    const math::Vector ynew{step(1), step(2), step(3)};
    const double err =
        odeverc::dverk_error_norm(3, p.tol, p.tol, ynew, {step(4), step(5), step(6)});
    // Far below the tolerance, so the step grows by the largest factor,
    // 0.5^0.2·1.5, from the shortened step 0.1 and not from the trial step 1.
    ASSERT_LT(err, 1e-3);
    EXPECT_EQ(run.result.next_h, 0.1 * (std::pow(0.5, 0.2) * 1.5));
    EXPECT_EQ(run.result.error_ratio, err);
    EXPECT_EQ(run.result.state, ynew);
    EXPECT_EQ(lines_of(run.console).size(), 1u);
  }
  {
    Problem loose = p;
    loose.tol = 1e-3;
    const DriverRun run = run_driver(Method::kStiff, loose);
    const odeverc::Sgrk23Coefficients& c = odeverc::sgrk23;
    const math::Vector step =
        odeverc::sgrk23_step(odeverc_test::kUnusedNetwork, 3, 0.0, 0.1, p.y, p.k, {}, p.rhs, p.jac,
                             c.alphamat, c.gammamat, c.coef, c.embcoef);
    const math::Vector ynew{step(1), step(2), step(3)};
    EXPECT_EQ(run.result.next_h, 1.0);
    EXPECT_EQ(run.result.state, ynew);
    EXPECT_EQ(lines_of(run.console).size(), 1u);
  }
}

TEST_F(IntegrationDriverTest, NoStepForEmptyOrBackwardInterval) {
  struct Case {
    Method method;
    double xend;
    const char* console;
    double err;
  };
  const Case cases[] = {{Method::kVerner, 1.0, "", 1.0},
                        {Method::kVerner, 0.5, "Integration is going in wrong direction\n", 1.0},
                        {Method::kStiff, 1.0, "", 0.0},
                        {Method::kStiff, 0.5, "Integration is going in wrong direction\n", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name_of(c.method) << " to " << c.xend);
    const Problem p{3, 1.0, c.xend, 0.25, {1.0, 2.0, 3.0}, {2.0, 0.5}};
    const DriverRun run = run_driver(c.method, p);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.result.next_h, 0.25);
    EXPECT_EQ(run.result.error_ratio, c.err);
    EXPECT_EQ(run.result.state, (math::Vector{1.0, 2.0, 3.0}));
  }
}

// A zero right-hand side: every step is accepted with a zero error and the
// largest factor. dverk grows the step by 0.5^0.2·1.5 and prints the step
// taken; SGRK23 grows it by 0.9·6, prints the step it will try next, and
// returns the step proposed before the last one was shortened.
TEST_F(IntegrationDriverTest, ProgressLines) {
  struct Case {
    Method method;
    int n;
    double next_h;
    const char* console;
  };
  const double grown = 0.5 * (std::pow(0.5, 0.2) * 1.5);
  const double proposed = 0.5 * (0.9 * 6.0);  // before the last step was shortened
  const Case cases[] = {
      {Method::kVerner, 3, grown, "h=0.5,x=0.5 ,1 ,-2.5 ,4e-07\nh=0.5,x=1 ,1 ,-2.5 ,4e-07\n"},
      {Method::kVerner, 6, grown,
       "h=0.5,x=0.5 ,1 ,-2.5 ,4e-07 ,123456\nh=0.5,x=1 ,1 ,-2.5 ,4e-07 ,123456\n"},
      {Method::kStiff, 3, proposed, "h=2.7,x=0.5 ,1 ,-2.5 ,4e-07\nh=2.7,x=1 ,1 ,-2.5 ,4e-07\n"},
      {Method::kStiff, 6, proposed,
       "h=2.7,x=0.5 ,1 ,-2.5 ,4e-07 ,123456 ,1.5e+06\n"
       "h=2.7,x=1 ,1 ,-2.5 ,4e-07 ,123456 ,1.5e+06\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name_of(c.method) << " n=" << c.n);
    const math::Vector y6{1.0, -2.5, 4e-7, 123456.0, 1.5e6, 7.0};
    math::Vector y(c.n);
    for (int i = 1; i <= c.n; ++i) y(i) = y6(i);
    Problem p{c.n, 0.0, 1.0, 0.5, y, {}};
    p.rhs = &odeverc_test::kZero;
    p.jac = &odeverc_test::kZeroJacobian;
    const DriverRun run = run_driver(c.method, p);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.result.next_h, c.next_h);
  }
}

// A zero error must not shrink the step: an interval ten thousand times the
// trial step is still reached, with the state unchanged.
TEST_F(IntegrationDriverTest, ZeroRightHandSideReachesADistantEnd) {
  for (const Method m : {Method::kVerner, Method::kStiff}) {
    SCOPED_TRACE(name_of(m));
    Problem p{2, 0.0, 100.0, 0.01, {1.0, 2.0}, {}};
    p.rhs = &odeverc_test::kZero;
    p.jac = &odeverc_test::kZeroJacobian;
    const DriverRun run = run_driver(m, p);
    EXPECT_EQ(run.result.state, (math::Vector{1.0, 2.0}));
    EXPECT_EQ(run.result.error_ratio, 0.0);
  }
}

// y1' = 1, y2' = 0, except in the calls of the second attempted step, where
// y2' jumps between 0 and 1000 from stage to stage so that the step is
// rejected. The first step is accepted, the second rejected, and the
// integration goes back to where the accepted step began (x = 0).
int rhs_calls = 0;
int bad_first = 0;
int bad_last = 0;
math::Vector spoiled_rhs(const problem::Network&,
                         int n,
                         double,
                         const math::Vector&,
                         const math::Vector&,
                         const math::Vector&) {
  ++rhs_calls;
  math::Vector f(n);
  f(1) = 1.0;
  if (bad_first <= rhs_calls && rhs_calls <= bad_last) f(2) = rhs_calls % 2 == 0 ? 0.0 : 1e3;
  return f;
}
const model::RoutineRecord kSpoiled{"spoiled", spoiled_rhs, nullptr, nullptr, 5};

TEST_F(IntegrationDriverTest, RejectionReturnsToStartOfLastAcceptedStep) {
  struct Case {
    Method method;
    int calls_per_step;
  };
  for (const Case c : {Case{Method::kVerner, 8}, Case{Method::kStiff, 3}}) {
    SCOPED_TRACE(name_of(c.method));
    rhs_calls = 0;
    bad_first = c.calls_per_step + 1;
    bad_last = 2 * c.calls_per_step;
    Problem p{2, 0.0, 1.0, 0.6, {0.0, 0.0}, {}};
    p.rhs = &kSpoiled;
    p.jac = &odeverc_test::kZeroJacobian;
    const DriverRun run = run_driver(c.method, p);
    const std::vector<std::string> lines = lines_of(run.console);
    ASSERT_GE(lines.size(), 2u);
    double h1 = 0, x1 = 0, h2 = 0, x2 = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "h=%lg,x=%lg", &h1, &x1), 2);
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "h=%lg,x=%lg", &h2, &x2), 2);
    EXPECT_EQ(x1, 0.6);
    EXPECT_LT(x2, x1);
    // The next accepted step starts from 0 again; after the rejection its
    // line shows the step it used (SGRK23 leaves it unchanged).
    EXPECT_EQ(platform::strprintf("%g", h2), platform::strprintf("%g", x2));
    // Nothing of the rejected step survives.
    EXPECT_EQ(run.result.state(2), 0.0);
    EXPECT_NEAR(run.result.state(1), 1.0, 1e-14);
  }
}

// A discontinuous right-hand side on which dverk accepts a step, rejects the
// next, goes back and repeats the pair with the same step sizes for ever.
math::Vector switch_rhs(const problem::Network&,
                        int n,
                        double,
                        const math::Vector& y,
                        const math::Vector&,
                        const math::Vector&) {
  math::Vector f(n);
  f(1) = 1.0;
  f(2) = y(1) < 1.0 ? 0.0 : 1.0;
  return f;
}
const model::RoutineRecord kSwitch{"switch", switch_rhs, nullptr, nullptr, 5};

TEST_F(IntegrationDriverTest, RepeatingAcceptRejectCycleIsFatal) {
  testing_support::ScopedTempDir dir;
  ConsoleCapture capture;
  Problem p{2, 0.0, 2.0, 0.6, {0.0, 0.0}, {}, 1e-6};
  p.rhs = &kSwitch;
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { call_driver(Method::kVerner, p); }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_NE(testing_support::read_file("ratefit.err").find("dverk: no progress beyond x=0.99"),
            std::string::npos);
}

// A fast decay held to its stability limit: the explicit method would need
// billions of steps for this interval, and the step bound ends it instead.
math::Vector fast_decay_rhs(const problem::Network&,
                            int n,
                            double,
                            const math::Vector& y,
                            const math::Vector&,
                            const math::Vector&) {
  math::Vector f(n);
  f(1) = -1e7 * y(1);
  return f;
}
const model::RoutineRecord kFastDecay{"fast_decay", fast_decay_rhs, nullptr, nullptr, 5};

TEST_F(IntegrationDriverTest, ExplicitStepBoundEndsAnIntegrationThatWouldTakeForEver) {
  testing_support::ScopedTempDir dir;
  ConsoleCapture capture;
  Problem p{1, 0.0, 1e3, 1e-7, {1.0}, {}, 1e-6};
  p.rhs = &kFastDecay;
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { call_driver(Method::kVerner, p); }),
              ::testing::ExitedWithCode(1), "");
  const std::string message = testing_support::read_file("ratefit.err");
  EXPECT_NE(message.find("dverk: more than 1000000 steps from x=0 to x=1000"), std::string::npos)
      << message;
  EXPECT_NE(message.find("the stiff method, 1, may succeed"), std::string::npos) << message;
}

// Rate constants six orders of magnitude apart: SGRK23 needs far fewer steps
// than dverk, and both meet the closed form.
TEST_F(IntegrationDriverTest, StiffNetworkFavoursSgrk23) {
  const double k1 = 1.0;
  const double k2 = 1e6;
  const Problem p{3, 0.0, 0.2, 1e-3, {1.0, 0.0, 0.0}, {k1, k2}, 1e-6};
  const math::Vector exact = odeverc_test::consecutive_solution(k1, k2, 1.0, 0.2);
  const DriverRun explicit_run = run_driver(Method::kVerner, p);
  const DriverRun stiff_run = run_driver(Method::kStiff, p);
  const std::size_t explicit_steps = lines_of(explicit_run.console).size();
  const std::size_t stiff_steps = lines_of(stiff_run.console).size();
  EXPECT_LT(stiff_steps * 50, explicit_steps) << stiff_steps << " against " << explicit_steps;
  EXPECT_LT(odeverc_test::max_difference(explicit_run.result.state, exact, 3), 1e-5);
  EXPECT_LT(odeverc_test::max_difference(stiff_run.result.state, exact, 3), 1e-5);
}

// Step sizes that can never reach xend and right-hand sides that are not
// finite end the run with a message naming the integrator, x and h.
TEST_F(IntegrationDriverTest, RunsThatCannotReachTheEndPointAreFatal) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double x;
    double xend;
    double h;
    double tol;
    model::Handle rhs;
    const char* message;
  };
  const Case cases[] = {
      {"zero step", 0.0, 1.0, 0.0, 1e-6, &odeverc_test::kNetwork,
       "step size h=0 at x=0 is not a positive finite number"},
      {"negative step", 0.0, 1.0, -0.1, 1e-6, &odeverc_test::kNetwork,
       "step size h=-0.1 at x=0 is not a positive finite number"},
      {"infinite step", 0.0, 1.0, inf, 1e-6, &odeverc_test::kNetwork,
       "step size h=inf at x=0 is not a positive finite number"},
      {"nan step", 0.0, 1.0, nan, 1e-6, &odeverc_test::kNetwork,
       "step size h=nan at x=0 is not a positive finite number"},
      {"step below resolution of x", 1e20, 2e20, 1.0, 1e-6, &odeverc_test::kNetwork,
       "step size h=1 has become too small to advance from x=1e+20"},
      {"unreachable tolerance", 1.0, 2.0, 0.1, 1e-300, &odeverc_test::kNetwork,
       "has become too small to advance from x=1"},
      {"nan right-hand side", 0.0, 1.0, 0.1, 1e-6, &odeverc_test::kNan,
       "right-hand side entry 1 is nan in the step from x=0 with step size h=0.1"},
  };
  for (const Method m : {Method::kVerner, Method::kStiff}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name_of(m) << ": " << c.name);
      testing_support::ScopedTempDir dir;
      ConsoleCapture capture;
      Problem p{3, c.x, c.xend, c.h, {1.0, 0.0, 0.0}, {2.0, 0.5}, c.tol};
      p.rhs = c.rhs;
      EXPECT_EXIT(testing_support::exit_as_entry_point([&] { call_driver(m, p); }),
                  ::testing::ExitedWithCode(1), "");
      const std::string message = testing_support::read_file("ratefit.err");
      EXPECT_EQ(message.rfind(std::string(name_of(m)) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(IntegratorNotice, NamesModuleProjectAndYear) {
  ConsoleCapture capture;
  odeverc::write_notice();
  EXPECT_EQ(capture.output(), "ratefit integrators (odeverc), the ratefit project, 2026\n");
}

}  // namespace
