// Dense linear algebra: Doolittle LU decomposition without pivoting, forward
// and back substitution, linear solve and inverse. Every sum skips a term
// with an exactly zero factor and subtracts its terms in ascending order.
#pragma once

#include <vector>

#include "math/one_based.h"

namespace LUdcmp {

// Writes the notice line of this module to the console.
void write_notice();

// lu(i, j) = a(i, j) - Σ_{k<i} lu(i, k)·lu(k, j) for j >= i (U, row by row),
// lu(j, i) = (a(j, i) - Σ_{k<i} lu(j, k)·lu(k, i)) / lu(i, i) for j > i (L,
// unit diagonal not stored). Uses the leading n×n block of a; a is unchanged.
// A zero pivot is not tested, but dividing by it ends the run with
// "attempt to divide by 0".
math::Matrix lu_decompose(int n, const math::Matrix& a);

// The same factors written into lu (n × n, its storage reused when it has
// that shape). lu may be a itself: the decomposition then runs in place.
void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu);

// The columns of the entries of the factors that are not exactly 0 (a NaN
// counts), row by row: L left of the diagonal, U right of it.
struct LuPattern {
  std::vector<int> lower_cols;  // row i: lower_cols[lower_start[i-1] .. lower_start[i])
  std::vector<int> lower_start;
  std::vector<int> upper_cols;
  std::vector<int> upper_start;
};
void lu_pattern(int n, const math::Matrix& lu, LuPattern& pattern);
// lu_decompose_into, also writing the pattern of the factors (as lu_pattern).
// From n = kThreadsFromSize on, the rows below each pivot are shared out
// among platform::thread_limit() threads.
void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern);
// The same on `threads` threads (1: the calling thread alone). Every element
// receives the same operations in the same order whatever the count, so the
// factors and the pattern have the same bits.
void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern,
                       int threads);
constexpr int kThreadsFromSize = 200;

// Solves L·U·x = b with the factors of lu_decompose: forward substitution
// with the unit lower factor, then back substitution dividing by every pivot
// (a zero pivot ends the run with "attempt to divide by 0").
math::Vector lu_solve(int n, const math::Matrix& lu, const math::Vector& b);

// The same solution written into x (its storage reused); x may be b itself.
void lu_solve_into(int n, const math::Matrix& lu, const math::Vector& b, math::Vector& x);


// lu_solve_into visiting only the entries in pattern (made by lu_pattern from
// the same factors): the same terms in the same order, the same bits.
void lu_solve_into(int n, const math::Matrix& lu, const LuPattern& pattern, const math::Vector& b,
                   math::Vector& x);

// x solving a·x = b: lu_solve(n, lu_decompose(n, a), b).
math::Vector solve_linear(int n, const math::Matrix& a, const math::Vector& b);

// The inverse of a: one decomposition, then column i solves for unit vector i.
math::Matrix invert_matrix(int n, const math::Matrix& a);

}  // namespace LUdcmp
