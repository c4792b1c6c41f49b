// One-based vector and contiguous row-major matrix types, so that code reads
// exactly like the 1-based formulas it implements: v(i), m(i, j).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <vector>

namespace math {

// A 1-based view over 0-based std::vector storage. There is no operator[],
// so nothing indexes 0-based by accident.
template <class T>
class OneBased {
 public:
  OneBased() = default;
  explicit OneBased(int n, T fill = T{}) : v_(static_cast<std::size_t>(n), fill) {}
  OneBased(std::initializer_list<T> values) : v_(values) {}

  int size() const { return static_cast<int>(v_.size()); }
  bool empty() const { return v_.empty(); }

  T& operator()(int i) {
    assert(1 <= i && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(int i) const {
    assert(1 <= i && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }

  void push_back(const T& value) { v_.push_back(value); }
  void resize(int n, const T& fill = T{}) { v_.resize(static_cast<std::size_t>(n), fill); }
  void assign(int n, const T& fill) { v_.assign(static_cast<std::size_t>(n), fill); }

  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

  bool operator==(const OneBased&) const = default;

 private:
  std::vector<T> v_;
};

using Vector = OneBased<double>;
using IntVector = OneBased<int>;

// A 1-based array of N values in place (std::array storage, no allocation),
// for the fixed per-stage quantities of the integrator steps: a(1) .. a(N).
// Value-initialised, so every entry starts at T{}.
template <class T, int N>
class FixedOneBased {
  static_assert(N >= 1);

 public:
  static constexpr int size() { return N; }

  constexpr T& operator()(int i) {
    assert(1 <= i && i <= N);
    return a_[static_cast<std::size_t>(i - 1)];
  }
  constexpr const T& operator()(int i) const {
    assert(1 <= i && i <= N);
    return a_[static_cast<std::size_t>(i - 1)];
  }

 private:
  std::array<T, static_cast<std::size_t>(N)> a_{};
};

// Dense matrix of doubles in one contiguous row-major block, 1-based m(i, j).
class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, double fill = 0.0)
      : rows_(rows),
        cols_(cols),
        a_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill) {}
  // Rows given as nested lists, e.g. Matrix{{1, 2}, {3, 4}}; all rows equally long.
  Matrix(std::initializer_list<std::initializer_list<double>> rows);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  double& operator()(int i, int j) {
    assert(1 <= i && i <= rows_ && 1 <= j && j <= cols_);
    return a_[index(i, j)];
  }
  double operator()(int i, int j) const {
    assert(1 <= i && i <= rows_ && 1 <= j && j <= cols_);
    return a_[index(i, j)];
  }

  // Row i as a contiguous span (0-based inside the span).
  std::span<double> row(int i) {
    assert(1 <= i && i <= rows_);
    return {a_.data() + index(i, 1), static_cast<std::size_t>(cols_)};
  }
  std::span<const double> row(int i) const {
    assert(1 <= i && i <= rows_);
    return {a_.data() + index(i, 1), static_cast<std::size_t>(cols_)};
  }
  // Row i copied into a Vector.
  OneBased<double> row_vector(int i) const;

  double* data() { return a_.data(); }
  const double* data() const { return a_.data(); }

  bool operator==(const Matrix&) const = default;

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(j - 1);
  }
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> a_;
};

}  // namespace math
