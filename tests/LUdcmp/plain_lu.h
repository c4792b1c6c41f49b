// The LU routines as first written, element by element (a column walk for
// L): the oracle the row-oriented routines are compared with bit for bit.
// Test-only.
#pragma once

#include "math/math.h"
#include "math/one_based.h"

namespace plain_lu {

inline double corrected(double start, const math::Matrix& lu, int r, int c, int kmax) {
  double sum = start;
  for (int k = 1; k <= kmax; ++k) {
    const double f = lu(r, k);
    if (f == 0.0) continue;
    const double g = lu(k, c);
    if (g == 0.0) continue;
    sum = sum - f * g;
  }
  return sum;
}

inline math::Matrix lu_decompose(int n, const math::Matrix& a) {
  math::Matrix lu(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) lu(i, j) = corrected(a(i, j), lu, i, j, i - 1);
    for (int j = i + 1; j <= n; ++j) {
      lu(j, i) = math::divide(corrected(a(j, i), lu, j, i, i - 1), lu(i, i));
    }
  }
  return lu;
}

inline math::Vector lu_solve(int n, const math::Matrix& lu, const math::Vector& b) {
  math::Vector x(n);
  for (int i = 1; i <= n; ++i) {
    double sum = b(i);
    for (int j = 1; j <= i - 1; ++j) {
      const double f = lu(i, j);
      if (f == 0.0) continue;
      const double g = x(j);
      if (g == 0.0) continue;
      sum = sum - f * g;
    }
    x(i) = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = x(i);
    for (int k = i + 1; k <= n; ++k) {
      const double f = lu(i, k);
      if (f == 0.0) continue;
      const double g = x(k);
      if (g == 0.0) continue;
      sum = sum - f * g;
    }
    x(i) = math::divide(sum, lu(i, i));
  }
  return x;
}

}  // namespace plain_lu
