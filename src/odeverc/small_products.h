// Products of the small dense matrices of the exact method (a few rows and
// columns, one per component or rate constant), where a general matrix
// product spends more on packing and blocking than on the arithmetic.
#pragma once

namespace odeverc {

// The operand B of small_product: entry (k, j) at data[k * row_step + j * column_step].
struct StridedMatrix {
  const double* data;
  int row_step;
  int column_step;
};

// C = A·B for an m × depth matrix A stored by columns (column k from
// a + k · a_step), B depth × n and C m × n stored by columns (column j from
// c + j · c_step): C(i, j) = A(i, 0)·B(0, j) + A(i, 1)·B(1, j) + … added in
// that order, k from 0 to depth − 1, whatever the sizes and however many
// entries are formed at once. depth >= 1; C must not overlap A or B.
void small_product(int m,
                   int n,
                   int depth,
                   const double* a,
                   int a_step,
                   const StridedMatrix& b,
                   double* c,
                   int c_step);

}  // namespace odeverc
