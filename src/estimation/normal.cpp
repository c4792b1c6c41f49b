// Normal equations of the two searches, the residual factors that damp the
// weight of measured values far from the model, and the parameter updates.
#include "estimation/normal.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "clipmath/clipmath.h"
#include "input/problem.h"
#include "math/math.h"
#include "odeverc/integrate.h"
#include "platform/thread_pool.h"

namespace estimation {

namespace {

// Entry of the model value of component c before the sensitivity block:
// (o - N) + c, with o = N for methods 1 and 3 and o = 2N for method 2.
int sensitivity_offset(int method, int num_eqns) {
  assert(method == kNewtonRaphsonMethod || method == kQuasilinearizationMethod ||
         method == kCovarianceMethod);
  return method == kQuasilinearizationMethod ? 2 * num_eqns : num_eqns;
}

}  // namespace

input::MeasTable residual_factors(const input::MeasTable& yexp,
                                  const odeverc::Solutions& solutions, int num_exps,
                                  int num_meas, const math::IntVector& num_pts,
                                  const math::IntVector& meas_vars) {
  input::MeasTable factors(num_exps);
  for (int e = 1; e <= num_exps; ++e) {
    factors(e) = math::Matrix(num_pts(e), num_meas);
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const double y = yexp(e)(j, l);
        const double r0 = y - solutions(e)(j, meas_vars(l));
        const double y_sq = y * y;
        factors(e)(j, l) = (1.0 + y_sq) / ((1.0 + y_sq) + clipmath::clip_mult(r0, r0));
      }
    }
  }
  return factors;
}

// Both builders run over the measured values (e, j, l) outermost and take
// each clipped product's logarithms once per value instead of once per
// product. Every element still receives its terms in the order e, j, l, so
// the sums are the same bits as with the rate constant outermost.
math::Vector normal_rhs(int method, int num_eqns, int num_parms, int num_exps, int num_meas,
                        const math::IntVector& num_pts, const math::IntVector& meas_vars,
                        const input::MeasTable& wf, const input::MeasTable& factors,
                        const input::MeasTable& yexp, const odeverc::Solutions& solutions) {
  assert(method == kNewtonRaphsonMethod || method == kQuasilinearizationMethod);
  const int o = sensitivity_offset(method, num_eqns);
  math::Vector b(num_parms);
  for (int e = 1; e <= num_exps; ++e) {
    const math::Matrix& y_e = solutions(e);
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const int c = meas_vars(l);
        const clipmath::LogFactor r =
            clipmath::log_factor(yexp(e)(j, l) - y_e(j, (o - num_eqns) + c));
        const double weight = wf(e)(j, l) * factors(e)(j, l);
        const int base = o + (c - 1) * num_parms;
        for (int k = 1; k <= num_parms; ++k) {
          const clipmath::LogFactor s_k = clipmath::log_factor(y_e(j, base + k));
          b(k) = b(k) + weight * clipmath::clip_mult(r, s_k);
        }
      }
    }
  }
  return b;
}

namespace {

// Products below which the normal matrix is built on the calling thread
// alone: handing work to the pool's threads costs about as much as some
// thousands of them.
constexpr double kMinProductsForThreads = 2e5;

// Threads for a normal matrix of `products` clipped products: the run's
// thread limit (platform::thread_limit) from kMinProductsForThreads on.
int matrix_threads(double products) {
  return products < kMinProductsForThreads ? 1 : platform::thread_limit();
}

struct MatrixTerms {
  int o;
  bool weighted;
  int num_parms;
  int num_exps;
  int num_meas;
  const math::IntVector& num_pts;
  const math::IntVector& meas_vars;
  const input::MeasTable& wf;
  const input::MeasTable& factors;
  const odeverc::Solutions& solutions;
};

// Adds to a the terms of the rows k = first, first + stride, ... and their
// mirror elements, over all measured values in the order e, j, l. S_m ⊗ S_k
// and S_k ⊗ S_m are the same bits (the logarithms are added, which commutes
// exactly), so each product is formed once and added to both triangles; the
// pair {k, m} belongs to the row max(k, m), so rows of different owners
// never share an element.
void add_rows(const MatrixTerms& t, int first, int stride, math::Matrix& a) {
  std::vector<clipmath::LogFactor> s(static_cast<std::size_t>(t.num_parms));
  for (int e = 1; e <= t.num_exps; ++e) {
    const math::Matrix& y_e = t.solutions(e);
    for (int j = 1; j <= t.num_pts(e); ++j) {
      for (int l = 1; l <= t.num_meas; ++l) {
        const int base = t.o + (t.meas_vars(l) - 1) * t.num_parms;
        for (int m = 1; m <= t.num_parms; ++m) {
          s[static_cast<std::size_t>(m - 1)] = clipmath::log_factor(y_e(j, base + m));
        }
        const double weight = t.weighted ? t.wf(e)(j, l) * t.factors(e)(j, l) : 0.0;
        for (int k = first; k <= t.num_parms; k += stride) {
          const clipmath::LogFactor& s_k = s[static_cast<std::size_t>(k - 1)];
          for (int m = 1; m <= k; ++m) {
            const double product = clipmath::clip_mult(s[static_cast<std::size_t>(m - 1)], s_k);
            const double term = t.weighted ? weight * product : product;
            a(k, m) = a(k, m) + term;
            if (m != k) a(m, k) = a(m, k) + term;
          }
        }
      }
    }
  }
}

}  // namespace

// The rows are shared out among the pool's threads; each element is still
// summed by one thread in the order e, j, l, so the matrix has the same bits
// whatever the number of threads.
math::Matrix normal_matrix(int method, int num_eqns, int num_parms, int num_exps, int num_meas,
                           const math::IntVector& num_pts, const math::IntVector& meas_vars,
                           const input::MeasTable& wf, const input::MeasTable& factors,
                           const odeverc::Solutions& solutions) {
  const MatrixTerms terms{sensitivity_offset(method, num_eqns),
                          method != kCovarianceMethod,
                          num_parms,
                          num_exps,
                          num_meas,
                          num_pts,
                          meas_vars,
                          wf,
                          factors,
                          solutions};
  math::Matrix a(num_parms, num_parms);
  double values = 0.0;
  for (int e = 1; e <= num_exps; ++e) values += static_cast<double>(num_pts(e)) * num_meas;
  const double products = values * num_parms * (num_parms + 1) / 2;
  const int threads = std::min(matrix_threads(products), num_parms);
  auto rows = [&terms, &a](int part, int parts) { add_rows(terms, part + 1, parts, a); };
  platform::parallel_for(threads, rows);
  return a;
}

double sum_sq_residuals(const input::MeasTable& yexp, const odeverc::Solutions& solutions,
                        int num_exps, int num_meas, const math::IntVector& num_pts,
                        const math::IntVector& meas_vars) {
  double sum = 0.0;
  for (int e = 1; e <= num_exps; ++e) {
    for (int j = 1; j <= num_pts(e); ++j) {
      for (int l = 1; l <= num_meas; ++l) {
        const double r0 = yexp(e)(j, l) - solutions(e)(j, meas_vars(l));
        sum = sum + clipmath::clip_mult(r0, r0);
      }
    }
  }
  return sum;
}

ParameterUpdate newton_raphson_update(const math::Vector& parameter, const math::Vector& delta) {
  assert(parameter.size() == delta.size());
  ParameterUpdate update{parameter, delta};
  for (int k = 1; k <= parameter.size(); ++k) update.parameter(k) = parameter(k) + delta(k);
  return update;
}

ParameterUpdate quasilinearization_update(const math::Vector& parameter,
                                          const math::Vector& new_estimate) {
  assert(parameter.size() == new_estimate.size());
  ParameterUpdate update{new_estimate, math::Vector(parameter.size())};
  for (int k = 1; k <= parameter.size(); ++k) update.delta(k) = new_estimate(k) - parameter(k);
  return update;
}

math::Vector frac_change(const math::Vector& delta, const math::Vector& parameter) {
  assert(parameter.size() == delta.size());
  math::Vector change(delta.size());
  for (int k = 1; k <= delta.size(); ++k) {
    change(k) = parameter(k) != 0.0 ? delta(k) / parameter(k) : delta(k);
  }
  return change;
}

bool search_converged(const math::Vector& frac_change, double criterion) {
  bool converged = true;
  for (int k = 1; k <= frac_change.size(); ++k) {
    // Written so that a change that is not a number fails the test.
    if (!(math::absolute(frac_change(k)) <= criterion)) converged = false;
  }
  return converged;
}

}  // namespace estimation
