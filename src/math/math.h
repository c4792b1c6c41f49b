// Small numeric functions: absolute value and sign of numbers or nested
// vectors of numbers, the exponential through the power function, and a
// checked division (IEEE would quietly give inf or nan).
#pragma once

#include <string_view>

#include "math/exponential.h"  // math_e raised to the power x
#include "math/one_based.h"

namespace math {

inline constexpr double math_e = 2.718281828459045;

// Writes the notice line of this module to the console.
void write_notice();

// x when x >= 0, otherwise -x. Inline: the clipped products test it on
// every exponent.
inline double absolute(double x) { return x >= 0 ? x : -x; }
// Element by element, to any depth of nesting.
template <class T>
OneBased<T> absolute(const OneBased<T>& x) {
  OneBased<T> r(x.size());
  for (int i = 1; i <= x.size(); ++i) r(i) = absolute(x(i));
  return r;
}

// -1 when x >= 0 is false (negative or not a number), 0 when x <= 0, else +1.
// Inline: the normal equations take the sign of every sensitivity.
inline int signum(double x) {
  if (!(x >= 0)) return -1;
  if (x <= 0) return 0;
  return 1;
}
inline IntVector signum(const Vector& x) {
  IntVector r(x.size());
  for (int i = 1; i <= x.size(); ++i) r(i) = signum(x(i));
  return r;
}
template <class T>
auto signum(const OneBased<T>& x) -> OneBased<decltype(signum(x(1)))> {
  OneBased<decltype(signum(x(1)))> r(x.size());
  for (int i = 1; i <= x.size(); ++i) r(i) = signum(x(i));
  return r;
}

// a / b; a divisor of exactly 0 ends the run with "attempt to divide by 0".
double divide(double a, double b);

}  // namespace math
