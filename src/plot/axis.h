// Plot axes: the range a set of values needs, "nice" tick values (steps of
// 1, 2 or 5 times a power of ten on a linear axis, decades on a log10 axis)
// and the mapping of a value to its fraction of the axis length.
#pragma once

#include <string>
#include <vector>

namespace plot {

enum class Scale { linear, log10 };

struct Tick {
  double value = 0.0;
  std::string label;      // "%.6g" of the value
  bool is_power = false;  // a log axis decade: drawn as 10 with `power` raised
  int power = 0;
};

// An axis from lo to hi (lo < hi, both finite, both > 0 on a log axis) with
// its ticks in increasing order, all inside [lo, hi].
struct Axis {
  Scale scale = Scale::linear;
  double lo = 0.0;
  double hi = 1.0;
  std::vector<Tick> ticks;

  // Where v lies between lo (0) and hi (1). NaN when v is not finite or, on a
  // log axis, not positive: such a value cannot be drawn.
  double fraction(double v) const;
};

// The smallest of 1, 2, 5 × 10^k (k whole) that is not below raw, for a finite
// raw > 0; raw within 1e-9 (relative) above such a value gives that value.
// Any other raw (0, negative, not finite) gives 1.
double nice_step(double raw);

// The smallest and largest finite values seen, positive ones only when asked
// (for a log axis). Empty until a value is added.
class Range {
 public:
  explicit Range(bool positive_only = false) : positive_only_(positive_only) {}
  void add(double v);
  void add(const std::vector<double>& values);
  bool empty() const { return count_ == 0; }
  double lo() const { return lo_; }
  double hi() const { return hi_; }

 private:
  bool positive_only_;
  int count_ = 0;
  double lo_ = 0.0;
  double hi_ = 0.0;
};

// A linear axis that covers [lo, hi] (either order) and ends on multiples of
// a nice step giving about `intervals` intervals; the step is at least
// min_step when that is positive (1 for an axis of iteration counts). Equal
// ends are widened by 10 % of their magnitude (to [-1, 1] at 0); non-finite
// ends give [0, 1]. Tick values are whole multiples of the step, so 0.3 is
// 3/10 and not 0.1 + 0.1 + 0.1.
Axis linear_axis(double lo, double hi, int intervals = 5, double min_step = 0.0);

// A log10 axis from the decade at or below lo to the decade at or above hi
// (lo, hi > 0, either order), at least one decade long. Ticks at the decades
// (every 2nd, 3rd, ... decade when there are more than 8); within one or two
// decades also at 2 and 5 times each. Ends that are not positive and finite
// give the decade [1, 10].
Axis log_axis(double lo, double hi);

// The axis of `range` on `scale`: linear_axis or log_axis of its ends, or the
// default axis of the scale when the range is empty.
Axis axis_for(const Range& range, Scale scale, int intervals = 5, double min_step = 0.0);

// Whether times spread from positive_lo to hi call for a log axis: more than
// two decades (hi / positive_lo > 100), positive_lo being the smallest positive
// time.
bool wants_log_axis(double positive_lo, double hi);

}  // namespace plot
