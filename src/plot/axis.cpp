// Axis ranges and nice tick values.
#include "plot/axis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/format.h"

namespace plot {

namespace {

constexpr double kRelativeSlack = 1e-9;  // rounding of a mantissa near 1, 2 or 5
// Rounding of (data end) / step near a whole number; the quotient's own error
// stays below it up to 1e9 steps from zero.
constexpr double kQuotientSlack = 1e-6;
constexpr int kMaxDecadeTicks = 8;  // decade ticks on a log axis before thinning
constexpr int kMinDecade = -323;    // 1e-323 is the smallest decade above 0
constexpr int kMaxDecade = 308;

// 10^e, correctly rounded for the exponents of plotted data: 10^|e| is exact
// up to 1e22, and 1 / 10^|e| rounds once.
double power_of_ten(int e) {
  if (e >= 0) return std::pow(10.0, e);
  if (e >= -300) return 1.0 / std::pow(10.0, -e);
  return std::pow(10.0, e);
}

// k × mantissa × 10^e, rounded once when 10^|e| is exact (so 3 × 10^-1 is the
// double nearest 0.3).
double scaled(double k_times_mantissa, int e) {
  if (e >= 0) return k_times_mantissa * std::pow(10.0, e);
  if (e >= -300) return k_times_mantissa / std::pow(10.0, -e);
  return k_times_mantissa * std::pow(10.0, e);
}

// Labels with as many significant digits (6 at least) as it takes to tell
// neighbouring ticks apart, e.g. 1000.01 and 1000.02.
void label_ticks(std::vector<Tick>& ticks) {
  for (int digits = 6; digits <= 17; ++digits) {
    bool distinct = true;
    for (std::size_t t = 0; t < ticks.size(); ++t) {
      ticks[t].label = platform::strprintf("%.*g", digits, ticks[t].value);
      if (t > 0 && ticks[t].label == ticks[t - 1].label) distinct = false;
    }
    if (distinct) return;
  }
}

Axis fallback_linear() {
  Axis axis;
  for (int k = 0; k <= 5; ++k) axis.ticks.push_back({scaled(2.0 * k, -1), "", false, 0});
  label_ticks(axis.ticks);
  return axis;
}

}  // namespace

double Axis::fraction(double v) const {
  if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
  if (scale == Scale::log10) {
    if (v <= 0.0) return std::numeric_limits<double>::quiet_NaN();
    const double a = std::log10(lo);
    return (std::log10(v) - a) / (std::log10(hi) - a);
  }
  // Halves first, so that an axis spanning most of the double range does not
  // overflow.
  return (0.5 * v - 0.5 * lo) / (0.5 * hi - 0.5 * lo);
}

double nice_step(double raw) {
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  const int e = static_cast<int>(std::floor(std::log10(raw)));
  const double f = raw / power_of_ten(e);
  constexpr double kMantissas[] = {1.0, 2.0, 5.0};
  for (const double m : kMantissas) {
    if (f <= m * (1.0 + kRelativeSlack)) return scaled(m, e);
  }
  return power_of_ten(e + 1);
}

void Range::add(double v) {
  if (!std::isfinite(v) || (positive_only_ && v <= 0.0)) return;
  if (count_ == 0) {
    lo_ = v;
    hi_ = v;
  } else {
    lo_ = std::min(lo_, v);
    hi_ = std::max(hi_, v);
  }
  ++count_;
}

void Range::add(const std::vector<double>& values) {
  for (const double v : values) add(v);
}

Axis linear_axis(double a, double b, int intervals, double min_step) {
  if (!std::isfinite(a) || !std::isfinite(b)) return fallback_linear();
  double lo = std::min(a, b);
  double hi = std::max(a, b);
  if (lo == hi) {
    const double pad = lo == 0.0 ? 1.0 : std::abs(lo) * 0.1;
    lo = std::max(lo - pad, -std::numeric_limits<double>::max());
    hi = std::min(hi + pad, std::numeric_limits<double>::max());
    if (lo == hi) {  // a subnormal value whose tenth rounds to nothing
      lo -= 1.0;
      hi += 1.0;
    }
  }
  const int n = std::max(intervals, 1);
  double raw = (0.5 * hi - 0.5 * lo) / n * 2.0;
  if (!(raw > 0.0)) {  // neighbouring subnormals: halving them leaves no gap
    lo -= 1.0;
    hi += 1.0;
    raw = (hi - lo) / n;
  }
  double step = nice_step(raw);
  if (min_step > 0.0 && std::isfinite(min_step)) step = std::max(step, nice_step(min_step));
  if (!std::isfinite(step)) step = power_of_ten(kMaxDecade);
  // step = m × 10^e with m in {1, 2, 5}.
  const int e = static_cast<int>(std::floor(std::log10(step) + kRelativeSlack));
  const double m = std::round(step / power_of_ten(e));
  // Ends within rounding of a multiple of the step end there (0.3 / 0.1 is
  // 2.9999999999999996).
  const double q_lo = lo / step;
  const double q_hi = hi / step;
  const double k_lo = std::floor(q_lo + kQuotientSlack);
  const double k_hi = std::ceil(q_hi - kQuotientSlack);

  Axis axis;
  for (double k = k_lo; k <= k_hi; k += 1.0) {
    const double v = scaled((k == 0.0 ? 0.0 : k) * m, e);
    if (std::isfinite(v)) axis.ticks.push_back({v, "", false, 0});
  }
  // An end beyond the largest double keeps the data's own end.
  axis.lo = std::min(lo, axis.ticks.empty() ? lo : axis.ticks.front().value);
  axis.hi = std::max(hi, axis.ticks.empty() ? hi : axis.ticks.back().value);
  label_ticks(axis.ticks);
  return axis;
}

Axis log_axis(double a, double b) {
  const bool usable = std::isfinite(a) && std::isfinite(b) && a > 0.0 && b > 0.0;
  const double lo = usable ? std::min(a, b) : 1.0;
  const double hi = usable ? std::max(a, b) : 10.0;
  int d_lo = static_cast<int>(std::floor(std::log10(lo) + kRelativeSlack));
  int d_hi = static_cast<int>(std::ceil(std::log10(hi) - kRelativeSlack));
  d_lo = std::clamp(d_lo, kMinDecade, kMaxDecade - 1);
  d_hi = std::clamp(d_hi, d_lo + 1, kMaxDecade);

  int stride = 1;
  if (d_hi - d_lo > kMaxDecadeTicks) {
    stride = (d_hi - d_lo + kMaxDecadeTicks - 1) / kMaxDecadeTicks;
    // Decades that are multiples of the stride, so 10^0 is always among them.
    const auto floor_div = [](int x, int s) { return x >= 0 ? x / s : -((-x + s - 1) / s); };
    d_lo = std::max(floor_div(d_lo, stride) * stride, kMinDecade);
    d_hi = std::min(-floor_div(-d_hi, stride) * stride, kMaxDecade);
  }
  const bool minor = d_hi - d_lo <= 2;

  Axis axis;
  axis.scale = Scale::log10;
  axis.lo = power_of_ten(d_lo);
  axis.hi = power_of_ten(d_hi);
  for (int d = d_lo; d <= d_hi; d += stride) {
    Tick decade{power_of_ten(d), "", true, d};
    decade.label = platform::strprintf("%.6g", decade.value);
    axis.ticks.push_back(decade);
    if (minor && d < d_hi) {
      for (const double m : {2.0, 5.0}) {
        const double v = scaled(m, d);
        axis.ticks.push_back({v, platform::strprintf("%.6g", v), false, 0});
      }
    }
  }
  return axis;
}

Axis axis_for(const Range& range, Scale scale, int intervals, double min_step) {
  if (scale == Scale::log10) {
    return range.empty() ? log_axis(1.0, 10.0) : log_axis(range.lo(), range.hi());
  }
  return range.empty() ? linear_axis(0.0, 1.0, intervals, min_step)
                       : linear_axis(range.lo(), range.hi(), intervals, min_step);
}

bool wants_log_axis(double positive_lo, double hi) {
  return std::isfinite(positive_lo) && std::isfinite(hi) && positive_lo > 0.0 &&
         hi / positive_lo > 100.0;
}

}  // namespace plot
