// Reuse of vector and matrix storage: the allocation-free routines write into
// an output the caller keeps, which is reshaped only when its shape differs.
// And a fast test for non-finite values, which the hot loops make often.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "math/one_based.h"

namespace math {

// v holds n zeros; its storage is reused when it has n entries already.
inline void assign_zeros(Vector& v, int n) {
  if (v.size() == n) {
    std::fill(v.begin(), v.end(), 0.0);
  } else {
    v = Vector(n);
  }
}

// v has n entries of unspecified value (the caller overwrites every one).
inline void ensure_size(Vector& v, int n) {
  if (v.size() != n) v = Vector(n);
}

// m holds rows × cols zeros; its storage is reused when it has that shape.
inline void assign_zeros(Matrix& m, int rows, int cols) {
  if (m.rows() == rows && m.cols() == cols) {
    std::fill(m.data(), m.data() + static_cast<std::ptrdiff_t>(rows) * cols, 0.0);
  } else {
    m = Matrix(rows, cols);
  }
}

// m has rows × cols entries of unspecified value.
inline void ensure_size(Matrix& m, int rows, int cols) {
  if (m.rows() != rows || m.cols() != cols) m = Matrix(rows, cols);
}

// True when none of the count doubles from p is inf or NaN (tested on the
// exponent bits, a loop the compiler can vectorise).
inline bool all_finite(const double* p, std::size_t count) {
  constexpr std::uint64_t kExponent = 0x7ff0000000000000ULL;
  std::uint64_t non_finite = 0;
  for (std::size_t i = 0; i < count; ++i) {
    non_finite |=
        static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(p[i]) & kExponent) == kExponent);
  }
  return non_finite == 0;
}

}  // namespace math
