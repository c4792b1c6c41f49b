// Seeded multi-start: the drawn starts, the thread pool, and a problem with
// two minima (1 -> 2 -> 3 with only component 3 measured, whose curve does
// not change when k1 and k2 are exchanged) on which the starts find both and
// the table is the same for 1 and 4 threads. Also the fit options' parser.
#include "estimation/multistart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "estimation/fit_options.h"
#include "fit_fixture.h"
#include "odeverc/integrate.h"
#include "platform/console.h"
#include "reports/robust_reports.h"

namespace {

// The tests follow a multi-start fit from its drawn starts, through the fits run from them, to the
// choice of the best, and then check the parser that fills the options. run_starts gives one
// StartResult per start, and same_results compares two such tables exactly, which is how
// independence from the thread count is shown. Before any fit the tests mute the console and set
// up the integrator tables. Bad option text ends the process, so those cases run in a child and
// are read back from the error file.
TEST(DrawStart, FirstIsTheEstimatesOthersLogUniformWithinTheSpreadAndReproducible) {
  const math::Vector initial{2.0, 0.5, 1e-4};
  EXPECT_EQ(estimation::draw_start(initial, 7, 10.0, 1), initial);
  double low = 0.0;
  double high = 0.0;
  // Index 1 is the undrawn start, so the loop begins at 2: 399 starts of three constants give the
  // 1197 draws counted below. A start must depend on the seed and its index alone, not on earlier
  // calls.
  for (int index = 2; index <= 400; ++index) {
    const math::Vector s = estimation::draw_start(initial, 7, 10.0, index);
    EXPECT_EQ(s, estimation::draw_start(initial, 7, 10.0, index));
    EXPECT_NE(s, estimation::draw_start(initial, 8, 10.0, index));
    for (int k = 1; k <= 3; ++k) {
      const double x = std::log10(s(k) / initial(k));  // uniform in [-1, 1)
      EXPECT_GE(x, -1.0);
      EXPECT_LT(x, 1.0);
      low += x < -0.5 ? 1.0 : 0.0;
      high += x >= 0.5 ? 1.0 : 0.0;
    }
  }
  // A quarter of 1197 draws in each outer quarter, within about 4 sigma.
  EXPECT_NEAR(low, 299.0, 60.0);
  EXPECT_NEAR(high, 299.0, 60.0);
}

// 1 -> 2 -> 3 from (1, 0, 0), component 3 measured with a little scatter;
// the data were made with k = (1.0, 0.2), so (0.2, 1.0) fits them equally.
problem::Problem swap_symmetric() {
  const auto c3 = [](double t, int) {
    const double k1 = 1.0;
    const double k2 = 0.2;
    // Exchanging k1 and k2 changes the sign of both numerator and denominator, so the curve stays
    // the same. At t = 0 the quotient is -0.8 / -0.8 = 1 and component 3 starts at 0.
    const double model = 1.0 - (k2 * std::exp(-k1 * t) - k1 * std::exp(-k2 * t)) / (k2 - k1);
    // The scatter is a sine of at most 1 %, not a random number, so every run fits the same data.
    return model * (1.0 + 0.01 * std::sin(3.0 * t));
  };
  return fit_fixture::network(3, {3}, {{1, 2, 0.6}, {2, 3, 0.3}}, {1, 0, 0},
                              {0.5, 1, 2, 3, 4, 6, 8, 11, 15}, c3);
}

// Compares without tolerance, since the thread count must not change even the last bit. The size
// test comes first and keeps b[i] in range.
bool same_results(const std::vector<estimation::StartResult>& a,
                  const std::vector<estimation::StartResult>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const estimation::StartResult& x = a[i];
    const estimation::StartResult& y = b[i];
    // NaN never equals itself, so two identical tables with a NaN sum would otherwise count as
    // different.
    const bool same_ssr = (x.ssr == y.ssr) || (std::isnan(x.ssr) && std::isnan(y.ssr));
    if (x.index != y.index || x.initial != y.initial || x.parameter != y.parameter || !same_ssr ||
        x.converged != y.converged || x.failed != y.failed || x.message != y.message) {
      return false;
    }
  }
  return true;
}

TEST(MultiStart, FindsBothMinimaOfTheSwapSymmetryAndDoesNotDependOnThreads) {
  const platform::ConsoleMute mute;
  const problem::Problem p = swap_symmetric();
  fit_fixture::set_up_tables();
  estimation::FitOptions o;
  o.robust = true;
  o.starts = 16;
  o.seed = 3;
  o.threads = 1;
  const std::vector<estimation::StartResult> one =
      estimation::run_starts(p, problem::Method::explicit_rk, o);
  // Only the thread count changes between the two runs; seed and starts stay the same.
  o.threads = 4;
  const std::vector<estimation::StartResult> four =
      estimation::run_starts(p, problem::Method::explicit_rk, o);
  ASSERT_EQ(one.size(), 16u);
  EXPECT_TRUE(same_results(one, four));

  int k1_fast = 0;
  int k2_fast = 0;
  for (const estimation::StartResult& r : one) {
    if (r.failed || !r.converged) continue;
    // Sorting the pair lets one set of bounds serve both minima; which constant was the larger is
    // counted separately.
    const double big = std::max(r.parameter(1), r.parameter(2));
    const double small = std::min(r.parameter(1), r.parameter(2));
    // Both minima lie near the constants the data were made with.
    EXPECT_NEAR(big, 1.0, 0.05);
    EXPECT_NEAR(small, 0.2, 0.01);
    (r.parameter(1) > r.parameter(2) ? k1_fast : k2_fast) += 1;
  }
  std::printf("swap symmetry, 16 starts: %d reached k1 > k2, %d reached k1 < k2\n", k1_fast,
              k2_fast);
  EXPECT_GT(k1_fast, 0);
  EXPECT_GT(k2_fast, 0);
  const int best = estimation::best_start(one);
  // Fatal, because best is used as an index below and -1 would become a huge size_t.
  ASSERT_GE(best, 0);
  for (const estimation::StartResult& r : one) {
    if (r.converged) {
      // The slack is needed because best_start prefers the earliest start among nearly equal sums,
      // which may lie slightly above the smallest.
      EXPECT_LE(one[static_cast<std::size_t>(best)].ssr, r.ssr * (1.0 + reports::kSameMinimum));
    }
  }
}

TEST(MultiStart, TheSameTableForOneAndFourThreadsWithEveryIntegrator) {
  const platform::ConsoleMute mute;
  problem::Problem p = swap_symmetric();
  // Looser tolerances keep the second-order stiff method quick.
  p.abs_tol = 1e-7;
  p.rel_tol = 1e-5;
  p.conv_nr = p.conv_ql = 1e-5;
  fit_fixture::set_up_tables();
  for (const problem::Method method : {problem::Method::stiff, problem::Method::bdf}) {
    SCOPED_TRACE(static_cast<int>(method));
    estimation::FitOptions o;
    o.robust = true;
    o.starts = 4;
    o.seed = 4;
    o.threads = 1;
    const std::vector<estimation::StartResult> one = estimation::run_starts(p, method, o);
    o.threads = 4;
    const std::vector<estimation::StartResult> four = estimation::run_starts(p, method, o);
    EXPECT_TRUE(same_results(one, four));
    // A result of -1 would mean that every start failed, and two tables of failures could agree
    // without showing anything about the fits.
    EXPECT_GE(estimation::best_start(one), 0);
  }
}

TEST(MultiStart, StartIndexFitsThatStartAloneAsInTheFullSet) {
  const platform::ConsoleMute mute;
  const problem::Problem p = swap_symmetric();
  fit_fixture::set_up_tables();
  estimation::FitOptions o;
  o.robust = true;
  o.starts = 6;
  o.seed = 11;
  const std::vector<estimation::StartResult> all =
      estimation::run_starts(p, problem::Method::explicit_rk, o);
  // Start indices count from 1, so start 5 is all[4] in the full table. The number of starts stays
  // at 6.
  o.start_index = 5;
  const std::vector<estimation::StartResult> alone =
      estimation::run_starts(p, problem::Method::explicit_rk, o);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].index, 5);
  EXPECT_TRUE(same_results(alone, {all[4]}));
}

TEST(MultiStart, BestIsTheFirstConvergedStartAtTheSmallestSumOfSquares) {
  std::vector<estimation::StartResult> r(5);
  for (int i = 0; i < 5; ++i) r[static_cast<std::size_t>(i)].index = i + 1;
  // The smallest sum of all, to show that a converged start wins over a lower one that did not
  // converge.
  r[0].ssr = 1.0;  // not converged
  r[1].ssr = 3.0;
  r[2].ssr = 2.0 * (1.0 + 0.5e-6);  // the same minimum as start 4, within rounding
  r[3].ssr = 2.0;
  r[1].converged = r[2].converged = r[3].converged = true;
  r[4].failed = true;
  r[4].ssr = std::nan("");
  // The answer is a position from 0, so 2 is start 3: its sum is only 0.5e-6 above that of start 4
  // in relative terms, and the earlier one is taken.
  EXPECT_EQ(estimation::best_start(r), 2);
  // At 2e-6 above, start 3 no longer counts as the same minimum, and start 4 wins.
  r[2].ssr = 2.0 * (1.0 + 2e-6);
  EXPECT_EQ(estimation::best_start(r), 3);
  // With no converged start left, the smallest sum among those that did not fail decides, here 1.0
  // at position 0.
  r[1].converged = r[2].converged = r[3].converged = false;
  EXPECT_EQ(estimation::best_start(r), 0);
  for (estimation::StartResult& s : r) s.failed = true;
  EXPECT_EQ(estimation::best_start(r), -1);
}

TEST(FitOptions, ParsesEveryOptionAndKeepsTheDefaultsOtherwise) {
  const estimation::FitOptions none = estimation::parse_fit_options("", "test");
  EXPECT_FALSE(none.robust || none.profile || none.multistart());
  const estimation::FitOptions all = estimation::parse_fit_options(
      "robust,starts=8,seed=3,spread=4.5,start-index=2,profile,threads=2", "test");
  EXPECT_TRUE(all.robust);
  EXPECT_TRUE(all.profile);
  EXPECT_EQ(all.starts, 8);
  EXPECT_EQ(all.seed, 3u);
  EXPECT_EQ(all.spread, 4.5);
  EXPECT_EQ(all.start_index, 2);
  EXPECT_EQ(all.threads, 2);
  EXPECT_TRUE(all.multistart());
  // The largest 32-bit unsigned value is still accepted; one more is refused in the test below.
  EXPECT_EQ(estimation::parse_fit_options("seed=4294967295", "test").seed, 4294967295u);
}

TEST(FitOptionsDeathTest, RefusesUnknownWordsAndValuesOutOfRange) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"fast", "'fast' is not known"},
      {"starts=0", "'starts=0' needs a whole number"},
      {"starts=x", "'starts=x' needs a whole number"},
      {"spread=1", "'spread=1' needs a finite factor above 1"},
      {"starts=3,start-index=4", "'start-index=4' needs starts=N"},
      {"robust=1", "'robust=1' is not known"},
      {"seed=4294967296", "'seed=4294967296' needs a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new directory for each case, so the ratefit.err read below cannot be left over from the
    // previous one.
    const testing_support::ScopedTempDir dir;
    const testing_support::ConsoleCapture console("\n");
    EXPECT_EXIT(testing_support::exit_as_entry_point(
                    [&] { estimation::parse_fit_options(c.text, "RATEFIT_FIT_OPTIONS"); }),
                ::testing::ExitedWithCode(1), "");
    const std::string error = testing_support::read_file("ratefit.err");
    // The name before the colon is the parser's second argument, so the message tells the user
    // where the bad option came from.
    EXPECT_NE(error.find(std::string("RATEFIT_FIT_OPTIONS: fit option ") + c.message),
              std::string::npos)
        << error;
  }
}

}  // namespace
