// Axis ranges and tick values: 1-2-5 steps worked out by hand, the degenerate
// ranges (one value, zero, negative, extreme magnitudes, non-finite ends) and
// log axes across decades.
#include "plot/axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The width from -kMax to kMax overflows to infinity, which makes this value the hard case for
// range arithmetic.
constexpr double kMax = std::numeric_limits<double>::max();

std::vector<std::string> labels_of(const plot::Axis& axis) {
  std::vector<std::string> labels;
  for (const plot::Tick& t : axis.ticks) labels.push_back(t.label);
  return labels;
}

// What every axis must satisfy whatever its data: finite ends in order, the
// data inside, ticks finite, increasing, inside the ends and told apart by
// their labels.
void expect_sound(const plot::Axis& axis, double data_lo, double data_hi) {
  EXPECT_TRUE(std::isfinite(axis.lo) && std::isfinite(axis.hi));
  EXPECT_LT(axis.lo, axis.hi);
  // A NaN or infinite end cannot lie inside a finite axis, so containment is checked only for
  // finite data. The ends may come in either order, hence min and max.
  if (std::isfinite(data_lo) && std::isfinite(data_hi)) {
    EXPECT_LE(axis.lo, std::min(data_lo, data_hi));
    EXPECT_GE(axis.hi, std::max(data_lo, data_hi));
  }
  // This is an assertion that leaves the helper, as the checks on single ticks mean little without
  // at least two of them.
  ASSERT_GE(axis.ticks.size(), 2u);
  EXPECT_LE(axis.ticks.size(), 16u);
  for (std::size_t t = 0; t < axis.ticks.size(); ++t) {
    const plot::Tick& tick = axis.ticks[t];
    EXPECT_TRUE(std::isfinite(tick.value)) << tick.label;
    EXPECT_GE(tick.value, axis.lo) << tick.label;
    EXPECT_LE(tick.value, axis.hi) << tick.label;
    EXPECT_FALSE(tick.label.empty());
    if (t > 0) {
      EXPECT_LT(axis.ticks[t - 1].value, tick.value) << tick.label;
      // Labels rounded to too few digits would repeat in a narrow band: with six digits, 1000.001
      // and 1000.002 both read "1000".
      EXPECT_NE(axis.ticks[t - 1].label, tick.label);
    }
  }
}

TEST(NiceStep, OneTwoFiveTimesAPowerOfTen) {
  struct Case {
    double raw;
    double step;
  };
  // The result is the smallest 1, 2 or 5 times a power of ten that is not below the raw step, so
  // 2.1 gives 5 and 7 gives 10. A tiny excess is forgiven: 1.0000000001 stays 1 instead of jumping
  // to 2. Zero, negative and non-finite input gives 1.
  const Case cases[] = {
      {1.0, 1.0},   {1.0000000001, 1.0}, {1.01, 2.0},      {2.0, 2.0},       {2.1, 5.0},
      {5.0, 5.0},   {7.0, 10.0},         {0.3, 0.5},       {0.07, 0.1},      {0.04, 0.05},
      {12.0, 20.0}, {450.0, 500.0},      {3e-300, 5e-300}, {1.5e300, 2e300}, {0.0, 1.0},
      {-3.0, 1.0},  {kNaN, 1.0},         {kInf, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw " << c.raw);
    // Exact equality is intended: 0.07 must give the very double written as 0.1, with no rounding
    // residue.
    EXPECT_EQ(plot::nice_step(c.raw), c.step);
  }
}

TEST(LinearAxis, RangesAndLabels) {
  struct Case {
    const char* name;
    double a;
    double b;
    double lo;
    double hi;
    std::vector<std::string> labels;
  };
  // The steps match a fifth of the range rounded up to a nice step, with the ends moved outward to
  // multiples of it. For 0.13 to 0.87 the width 0.74 gives 0.148, so the step is 0.2 and the axis
  // runs from 0 to 1. Equal values have no width and get a widened range around them; a non-finite
  // end gives 0 to 1.
  const Case cases[] = {
      {"unit interval", 0, 1, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {"ends given in reverse", 1, 0, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {"data inside the ticks", 0.13, 0.87, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {"decimal steps are exact", 0.1, 0.3, 0.1, 0.3, {"0.1", "0.15", "0.2", "0.25", "0.3"}},
      {"all values equal", 5, 5, 4.4, 5.6, {"4.4", "4.6", "4.8", "5", "5.2", "5.4", "5.6"}},
      {"all values zero", 0, 0, -1, 1, {"-1", "-0.5", "0", "0.5", "1"}},
      {"negative", -7, -2, -7, -2, {"-7", "-6", "-5", "-4", "-3", "-2"}},
      {"across zero", -0.013, 0.021, -0.02, 0.03, {"-0.02", "-0.01", "0", "0.01", "0.02", "0.03"}},
      {"large", 1.2e6, 3.9e6, 1e6, 4e6, {"1e+06", "2e+06", "3e+06", "4e+06"}},
      {"huge", 1e300, 5e300, 1e300, 5e300, {"1e+300", "2e+300", "3e+300", "4e+300", "5e+300"}},
      {"tiny", 1e-300, 5e-300, 1e-300, 5e-300, {"1e-300", "2e-300", "3e-300", "4e-300", "5e-300"}},
      {"not finite", kNaN, 1, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {"infinite", 0, kInf, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plot::Axis axis = plot::linear_axis(c.a, c.b);
    EXPECT_EQ(axis.scale, plot::Scale::linear);
    EXPECT_EQ(axis.lo, c.lo);
    EXPECT_EQ(axis.hi, c.hi);
    EXPECT_EQ(labels_of(axis), c.labels);
    expect_sound(axis, c.a, c.b);
  }
}

TEST(LinearAxis, ExtremeRangesStaySound) {
  struct Case {
    const char* name;
    double a;
    double b;
  };
  // Only the general rules are checked here. The cases strain the arithmetic: a width that
  // overflows, a step that would fall below the smallest subnormal, and labels that need many
  // digits to differ.
  const Case cases[] = {
      {"whole double range", -kMax, kMax},
      {"largest double alone", kMax, kMax},
      {"smallest subnormal alone", 5e-324, 5e-324},
      {"neighbouring subnormals", 5e-324, 1e-323},
      {"narrow band far from zero", 1000.001, 1000.005},
      {"one part in 1e12", 1.0, 1.000000000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sound(plot::linear_axis(c.a, c.b), c.a, c.b);
  }
}

TEST(LinearAxis, MinimumStepForWholeNumbers) {
  // A fifth of the range 1 to 3 is 0.4, which would give steps of 0.5; the minimum of 1.0 keeps
  // the ticks on whole numbers.
  EXPECT_EQ(labels_of(plot::linear_axis(1, 3, 5, 1.0)), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(labels_of(plot::linear_axis(1, 1, 5, 1.0)), (std::vector<std::string>{"0", "1", "2"}));
  // A larger range keeps its own step.
  EXPECT_EQ(labels_of(plot::linear_axis(0, 100, 5, 1.0)),
            (std::vector<std::string>{"0", "20", "40", "60", "80", "100"}));
}

TEST(LogAxis, DecadesAndMinorTicks) {
  struct Case {
    const char* name;
    double a;
    double b;
    double lo;
    double hi;
    std::vector<std::string> labels;
  };
  // The ends are powers of ten around the data. Up to two decades the ticks 2 and 5 are added;
  // from three on only powers remain. A single value on a decade still needs width, so 10 gives 10
  // to 100. With every second decade labelled, 1e-12 to 1e3 is stretched to 1e4 so that the last
  // tick falls on the end. A lower end that is zero or NaN gives 1 to 10.
  const Case cases[] = {
      {"four decades", 0.01, 20, 0.01, 100, {"0.01", "0.1", "1", "10", "100"}},
      {"exact decades are the ends", 1, 1000, 1, 1000, {"1", "10", "100", "1000"}},
      {"inside one decade", 3, 7, 1, 10, {"1", "2", "5", "10"}},
      {"three decades, no minor ticks", 0.5, 20, 0.1, 100, {"0.1", "1", "10", "100"}},
      {"two decades", 2, 50, 1, 100, {"1", "2", "5", "10", "20", "50", "100"}},
      {"one value", 10, 10, 10, 100, {"10", "20", "50", "100"}},
      {"small values", 2e-7, 3e-5, 1e-7, 1e-4, {"1e-07", "1e-06", "1e-05", "0.0001"}},
      {"fifteen decades, every second",
       1e-12,
       1e3,
       1e-12,
       1e4,
       {"1e-12", "1e-10", "1e-08", "1e-06", "0.0001", "0.01", "1", "100", "10000"}},
      {"not positive", 0, 5, 1, 10, {"1", "2", "5", "10"}},
      {"not finite", kNaN, 5, 1, 10, {"1", "2", "5", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plot::Axis axis = plot::log_axis(c.a, c.b);
    EXPECT_EQ(axis.scale, plot::Scale::log10);
    EXPECT_EQ(axis.lo, c.lo);
    EXPECT_EQ(axis.hi, c.hi);
    EXPECT_EQ(labels_of(axis), c.labels);
    // A lower end of 0 or NaN has no place on a log axis, so the axis's own end stands in for it;
    // NaN fails the comparison too.
    expect_sound(axis, c.a > 0 ? c.a : c.lo, c.b);
  }
}

TEST(LogAxis, DecadesCarryTheirPower) {
  // The range widens to 0.01 to 1, two decades, so the axis has minor ticks at 2 and 5 that must
  // not be marked as powers.
  const plot::Axis axis = plot::log_axis(0.02, 0.5);
  for (const plot::Tick& t : axis.ticks) {
    SCOPED_TRACE(t.label);
    const bool decade = t.label == "0.01" || t.label == "0.1" || t.label == "1";
    EXPECT_EQ(t.is_power, decade);
    if (decade) {
      EXPECT_EQ(std::pow(10.0, t.power), t.value);
    }
  }
}

TEST(LogAxis, ExtremeMagnitudesStaySound) {
  // The bounds checked are narrower than the data, because the enclosing decades do not exist as
  // doubles: 1e-324 rounds to zero and 1e309 overflows.
  expect_sound(plot::log_axis(5e-324, kMax), 1e-323, 1e308);
  expect_sound(plot::log_axis(1e-320, 1e300), 1e-320, 1e300);
  expect_sound(plot::log_axis(kMax, kMax), 1e308, 1e308);
}

TEST(AxisFraction, MapsTheEndsAndRejectsWhatCannotBeDrawn) {
  const plot::Axis linear = plot::linear_axis(-2, 2);
  EXPECT_EQ(linear.fraction(-2), 0.0);
  EXPECT_EQ(linear.fraction(2), 1.0);
  EXPECT_EQ(linear.fraction(0), 0.5);
  // The value is not clamped: 4 lies 6 above the lower end of an axis 4 wide, giving 1.5.
  EXPECT_EQ(linear.fraction(4), 1.5);  // outside stays outside
  EXPECT_TRUE(std::isnan(linear.fraction(kNaN)));
  EXPECT_TRUE(std::isnan(linear.fraction(kInf)));

  const plot::Axis log = plot::log_axis(0.01, 100);
  EXPECT_EQ(log.fraction(0.01), 0.0);
  EXPECT_EQ(log.fraction(100), 1.0);
  // The axis spans four decades and 1 lies two above its lower end, hence 0.5; 0.1 lies one above,
  // hence 0.25.
  EXPECT_EQ(log.fraction(1), 0.5);
  EXPECT_NEAR(log.fraction(0.1), 0.25, 1e-15);
  EXPECT_TRUE(std::isnan(log.fraction(0)));
  EXPECT_TRUE(std::isnan(log.fraction(-1)));

  // Dividing by hi - lo directly would divide by infinity and put 0 at fraction 0 instead of the
  // middle.
  const plot::Axis wide = plot::linear_axis(-kMax, kMax);
  EXPECT_NEAR(wide.fraction(0), 0.5, 1e-15);
}

TEST(Range, KeepsFiniteAndOptionallyPositiveValues) {
  plot::Range all;
  EXPECT_TRUE(all.empty());
  // Only 3, -2 and 0 are finite, so NaN and the infinity must not disturb the ends.
  all.add({kNaN, 3.0, -kInf, -2.0, 0.0});
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(all.lo(), -2.0);
  EXPECT_EQ(all.hi(), 3.0);

  plot::Range positive(true);
  // Zero, a negative and an infinity are all rejected, so the range must still count as empty.
  positive.add({0.0, -1.0, kInf});
  EXPECT_TRUE(positive.empty());
  positive.add({0.5, 20.0, 0.01});
  EXPECT_EQ(positive.lo(), 0.01);
  EXPECT_EQ(positive.hi(), 20.0);
}

TEST(AxisFor, EmptyRangeGivesTheDefaultAxis) {
  const plot::Axis linear = plot::axis_for(plot::Range(), plot::Scale::linear);
  EXPECT_EQ(linear.lo, 0.0);
  EXPECT_EQ(linear.hi, 1.0);
  const plot::Axis log = plot::axis_for(plot::Range(true), plot::Scale::log10);
  EXPECT_EQ(log.lo, 1.0);
  EXPECT_EQ(log.hi, 10.0);
}

TEST(WantsLogAxis, MoreThanTwoDecadesOfPositiveTimes) {
  // 20 / 0.01 is 2000, above the factor of 100 that two decades make; 6 / 0.5 below is only 12.
  EXPECT_TRUE(plot::wants_log_axis(0.01, 20));
  EXPECT_TRUE(plot::wants_log_axis(1e-6, 1e-3));
  EXPECT_FALSE(plot::wants_log_axis(0.5, 6));
  EXPECT_FALSE(plot::wants_log_axis(0.01, 1));  // exactly two decades
  EXPECT_FALSE(plot::wants_log_axis(0, 10));
  EXPECT_FALSE(plot::wants_log_axis(-1, 10));
  EXPECT_FALSE(plot::wants_log_axis(0.001, kInf));
  EXPECT_FALSE(plot::wants_log_axis(kNaN, 10));
}

}  // namespace
