// Reuse of vector and matrix storage: the allocation-free routines write into
// an output the caller keeps, which is reshaped only when its shape differs.
#pragma once

#include <algorithm>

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

}  // namespace math
