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
// The rows are shared out among platform::thread_limit() threads when that
// pays: n >= kThreadsFromSize and pattern, as it comes in, the pattern of
// earlier factors of this size whose rows took kThreadsFromWorkPerRow
// terms or more on average (a caller factoring matrices of one structure,
// as the stiff method does every step, passes the same pattern each time).
void lu_decompose_into(int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern);
// The same on `threads` threads (1: the calling thread alone). Every element
// receives the same operations in the same order whatever the count, so the
// factors and the pattern have the same bits.
void lu_decompose_into(
    int n, const math::Matrix& a, math::Matrix& lu, LuPattern& pattern, int threads);
// The terms lu(i, k)·lu(k, j) a decomposition with this pattern subtracts,
// per row (0 when pattern is not of size n).
double work_per_row(int n, const LuPattern& pattern);
// Measured (kernels_bench, BM_lu_decompose_threads): each row handed from
// thread to thread costs about 0.5 µs, so threads pay only where rows carry
// thousands of terms. Dense matrices: n = 136 (6,100 terms a row) 0.9× on
// 2 threads, 1.4× on 8; n = 300 (30,000) 1.4× on 2, 2.1× on 8; n = 820
// 1.9× on 2, 4.0× on 8. The stiff method's iteration matrices carry about
// 5 terms a row (their cost is the scan for zeros), and threads never paid
// for them (n = 820: 0.78 ms on one thread, 1.1 ms on 2).
constexpr int kThreadsFromSize = 200;
constexpr double kThreadsFromWorkPerRow = 20000.0;

// Solves L·U·x = b with the factors of lu_decompose: forward substitution
// with the unit lower factor, then back substitution dividing by every pivot
// (a zero pivot ends the run with "attempt to divide by 0").
math::Vector lu_solve(int n, const math::Matrix& lu, const math::Vector& b);

// The same solution written into x (its storage reused); x may be b itself.
void lu_solve_into(int n, const math::Matrix& lu, const math::Vector& b, math::Vector& x);

// lu_solve_into visiting only the entries in pattern (made by lu_pattern from
// the same factors): the same terms in the same order, the same bits.
void lu_solve_into(int n,
                   const math::Matrix& lu,
                   const LuPattern& pattern,
                   const math::Vector& b,
                   math::Vector& x);

// x solving a·x = b: lu_solve(n, lu_decompose(n, a), b).
math::Vector solve_linear(int n, const math::Matrix& a, const math::Vector& b);

// The inverse of a: one decomposition, then column i solves for unit vector i.
math::Matrix invert_matrix(int n, const math::Matrix& a);

}  // namespace LUdcmp
