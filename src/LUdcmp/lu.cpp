// Doolittle LU decomposition without pivoting and the solves built on it.
#include "LUdcmp/lu.h"

#include "math/math.h"
#include "platform/console.h"

namespace LUdcmp {

void write_notice() {
  platform::write_text("ratefit LU decomposition (LUdcmp), the ratefit project, 2026\n");
}

namespace {

// start − Σ_{k=1..kmax} lu(r, k)·lu(k, c), subtracting in ascending k and
// skipping a term whose first or second factor is exactly 0.
double corrected(double start, const math::Matrix& lu, int r, int c, int kmax) {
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

}  // namespace

math::Matrix lu_decompose(int n, const math::Matrix& a) {
  math::Matrix lu(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) lu(i, j) = corrected(a(i, j), lu, i, j, i - 1);
    for (int j = i + 1; j <= n; ++j) {
      lu(j, i) = math::divide(corrected(a(j, i), lu, j, i, i - 1), lu(i, i));
    }
  }
  return lu;
}

math::Vector lu_solve(int n, const math::Matrix& lu, const math::Vector& b) {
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

math::Vector solve_linear(int n, const math::Matrix& a, const math::Vector& b) {
  return lu_solve(n, lu_decompose(n, a), b);
}

math::Matrix invert_matrix(int n, const math::Matrix& a) {
  const math::Matrix lu = lu_decompose(n, a);
  math::Matrix inverse(n, n);
  for (int i = 1; i <= n; ++i) {
    math::Vector unit(n);
    unit(i) = 1.0;
    const math::Vector column = lu_solve(n, lu, unit);
    for (int r = 1; r <= n; ++r) inverse(r, i) = column(r);
  }
  return inverse;
}

}  // namespace LUdcmp
