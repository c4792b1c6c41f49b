// Numeric checks shared by the test executables: closeness with a named
// relative tolerance, bit-for-bit equality, a transpose, and the order of
// convergence fitted over several step sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/one_based.h"

namespace testing_support {

// |actual - expected| <= rel_tol · size, where size is `scale` when given
// (the size of the terms of a sum whose terms partly cancel), else |expected|.
void expect_close(double expected, double actual, double rel_tol, double scale = 0.0);

// Bit for bit, except that any two NaNs match: which operand's NaN an
// addition passes on is the compiler's choice (it may swap the operands of a
// commutative addition), so the sign of a NaN is not part of a result.
bool same_bits(double x, double y);

// Every entry the same bits (same_bits); stops at the first that is not.
void expect_same_bits(const math::Vector& actual,
                      const math::Vector& expected,
                      const std::string& what);
// block > 0 compares only the leading block × block entries.
void expect_same_bits(const math::Matrix& actual,
                      const math::Matrix& expected,
                      const std::string& what,
                      int block = 0);

math::Matrix transpose(const math::Matrix& a);

// The slope p of the least-squares line log(error) = log(C) + p·log(h)
// through the pairs (steps[i], errors[i]): the observed order of convergence
// over all the step sizes, not from one halving. Needs two or more pairs and
// errors > 0.
double fitted_order(const std::vector<double>& steps, const std::vector<double>& errors);

}  // namespace testing_support
