// Small matrix products, two rows at a time in SSE2 registers.
#include "odeverc/small_products.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace odeverc {

namespace {

// index · step as an offset (the products can exceed an int for large matrices).
std::ptrdiff_t offset(int index, int step) {
  return static_cast<std::ptrdiff_t>(index) * static_cast<std::ptrdiff_t>(step);
}

double b_entry(const StridedMatrix& b, int k, int j) {
  return b.data[offset(k, b.row_step) + offset(j, b.column_step)];
}

// The entries of C(i, j), i = first .. m - 1, one at a time.
void rows_one_by_one(int first,
                     int m,
                     int n,
                     int depth,
                     const double* a,
                     int a_step,
                     const StridedMatrix& b,
                     double* c,
                     int c_step) {
  for (int j = 0; j < n; ++j) {
    double* cj = c + offset(j, c_step);
    for (int i = first; i < m; ++i) {
      double sum = a[i] * b_entry(b, 0, j);
      for (int k = 1; k < depth; ++k) sum = sum + a[i + offset(k, a_step)] * b_entry(b, k, j);
      cj[i] = sum;
    }
  }
}

}  // namespace

void small_product(int m,
                   int n,
                   int depth,
                   const double* a,
                   int a_step,
                   const StridedMatrix& b,
                   double* c,
                   int c_step) {
  int i = 0;
#if defined(__SSE2__)
  // Four rows and two columns of C at a time: eight sums in four registers,
  // each added to term by term in the order of k (SSE2 adds and multiplies
  // round as the scalar operations do).
  for (; i + 4 <= m; i += 4) {
    int j = 0;
    for (; j + 2 <= n; j += 2) {
      // B(k, j) and B(k, j + 1), k from 0 on.
      const double* bk = b.data + offset(j, b.column_step);
      const int next_column = b.column_step;
      __m128d b0 = _mm_set1_pd(bk[0]);
      __m128d b1 = _mm_set1_pd(bk[next_column]);
      const double* ak = a + i;
      __m128d a_low = _mm_loadu_pd(ak);
      __m128d a_high = _mm_loadu_pd(ak + 2);
      __m128d c00 = _mm_mul_pd(a_low, b0);
      __m128d c01 = _mm_mul_pd(a_high, b0);
      __m128d c10 = _mm_mul_pd(a_low, b1);
      __m128d c11 = _mm_mul_pd(a_high, b1);
      for (int k = 1; k < depth; ++k) {
        ak += a_step;
        bk += b.row_step;
        a_low = _mm_loadu_pd(ak);
        a_high = _mm_loadu_pd(ak + 2);
        b0 = _mm_set1_pd(bk[0]);
        b1 = _mm_set1_pd(bk[next_column]);
        c00 = _mm_add_pd(c00, _mm_mul_pd(a_low, b0));
        c01 = _mm_add_pd(c01, _mm_mul_pd(a_high, b0));
        c10 = _mm_add_pd(c10, _mm_mul_pd(a_low, b1));
        c11 = _mm_add_pd(c11, _mm_mul_pd(a_high, b1));
      }
      double* cj = c + offset(j, c_step) + i;
      _mm_storeu_pd(cj, c00);
      _mm_storeu_pd(cj + 2, c01);
      _mm_storeu_pd(cj + c_step, c10);
      _mm_storeu_pd(cj + c_step + 2, c11);
    }
    for (; j < n; ++j) {
      const double* bk = b.data + offset(j, b.column_step);
      const double* ak = a + i;
      __m128d b0 = _mm_set1_pd(bk[0]);
      __m128d c0 = _mm_mul_pd(_mm_loadu_pd(ak), b0);
      __m128d c1 = _mm_mul_pd(_mm_loadu_pd(ak + 2), b0);
      for (int k = 1; k < depth; ++k) {
        ak += a_step;
        bk += b.row_step;
        b0 = _mm_set1_pd(bk[0]);
        c0 = _mm_add_pd(c0, _mm_mul_pd(_mm_loadu_pd(ak), b0));
        c1 = _mm_add_pd(c1, _mm_mul_pd(_mm_loadu_pd(ak + 2), b0));
      }
      double* cj = c + offset(j, c_step) + i;
      _mm_storeu_pd(cj, c0);
      _mm_storeu_pd(cj + 2, c1);
    }
  }
#endif
  rows_one_by_one(i, m, n, depth, a, a_step, b, c, c_step);
}

}  // namespace odeverc
