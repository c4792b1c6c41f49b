// One-based vector and matrix types.
#include "math/one_based.h"

namespace math {

Matrix::Matrix(std::initializer_list<std::initializer_list<double>> rows)
    : rows_(static_cast<int>(rows.size())),
      cols_(rows.size() == 0 ? 0 : static_cast<int>(rows.begin()->size())) {
  a_.reserve(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
  for (const auto& r : rows) {
    assert(static_cast<int>(r.size()) == cols_);
    a_.insert(a_.end(), r.begin(), r.end());
  }
}

Vector Matrix::row_vector(int i) const {
  Vector v(cols_);
  const auto r = row(i);
  for (int j = 1; j <= cols_; ++j) v(j) = r[static_cast<std::size_t>(j - 1)];
  return v;
}

}  // namespace math
