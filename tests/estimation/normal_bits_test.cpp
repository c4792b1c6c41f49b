// The normal equations take each clipped product's logarithms once per
// measured value; they must give the same bits as the plain loops (rate
// constant outermost, clip_mult per product), kept here as the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "clipmath/clipmath.h"
#include "estimation/normal.h"
#include "odeverc/integrate.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"

namespace {

using estimation::NormalKind;
using testing_support::expect_same_bits;

int offset_of(NormalKind method, int num_eqns) {
  return method == NormalKind::quasilinearization ? 2 * num_eqns : num_eqns;
}

math::Vector plain_rhs(NormalKind method,
                       int num_eqns,
                       int num_parms,
                       int num_exps,
                       int num_meas,
                       const math::IntVector& num_pts,
                       const math::IntVector& meas_vars,
                       const math::MeasTable& wf,
                       const math::MeasTable& factors,
                       const math::MeasTable& yexp,
                       const odeverc::Solutions& solutions) {
  const int o = offset_of(method, num_eqns);
  math::Vector b(num_parms);
  for (int k = 1; k <= num_parms; ++k) {
    double sum = 0.0;
    for (int e = 1; e <= num_exps; ++e) {
      for (int j = 1; j <= num_pts(e); ++j) {
        for (int l = 1; l <= num_meas; ++l) {
          const int c = meas_vars(l);
          const double r = yexp(e)(j, l) - solutions(e)(j, (o - num_eqns) + c);
          const double s_k = solutions(e)(j, o + (c - 1) * num_parms + k);
          sum = sum + wf(e)(j, l) * factors(e)(j, l) * clipmath::clip_mult(r, s_k);
        }
      }
    }
    b(k) = sum;
  }
  return b;
}

math::Matrix plain_matrix(NormalKind method,
                          int num_eqns,
                          int num_parms,
                          int num_exps,
                          int num_meas,
                          const math::IntVector& num_pts,
                          const math::IntVector& meas_vars,
                          const math::MeasTable& wf,
                          const math::MeasTable& factors,
                          const odeverc::Solutions& solutions) {
  const int o = offset_of(method, num_eqns);
  math::Matrix a(num_parms, num_parms);
  for (int k = 1; k <= num_parms; ++k) {
    for (int e = 1; e <= num_exps; ++e) {
      for (int j = 1; j <= num_pts(e); ++j) {
        for (int l = 1; l <= num_meas; ++l) {
          const int base = o + (meas_vars(l) - 1) * num_parms;
          const double s_k = solutions(e)(j, base + k);
          for (int m = 1; m <= num_parms; ++m) {
            const double product = clipmath::clip_mult(solutions(e)(j, base + m), s_k);
            a(k, m) = a(k, m) + (method == NormalKind::covariance
                                     ? product
                                     : wf(e)(j, l) * factors(e)(j, l) * product);
          }
        }
      }
    }
  }
  return a;
}

// Values that exercise every branch of the clipped product: zeros of both
// signs, negatives, magnitudes whose products clip, tiny ones, and (unless
// `finite`) inf and NaN, which make every sum they enter inf or NaN.
double draw(std::mt19937& rng, bool finite = false) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> decades(-200.0, 200.0);
  const bool special = !finite && rng() % 50 == 0;
  switch (kind(rng)) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return u(rng) * std::pow(10.0, decades(rng));
    case 3:
      return special ? std::numeric_limits<double>::infinity() : 1e160 * u(rng);
    case 4:
      return special ? std::numeric_limits<double>::quiet_NaN() : 1e-160 * u(rng);
    default:
      return u(rng) * 10.0;
  }
}

TEST(NormalEquationBits, SameAsThePlainLoopsOnRandomData) {
  std::mt19937 rng(20261222);
  // The next to last trial is large enough for the normal matrix to be
  // shared out among threads (on a machine with more than one core); the
  // last has so many measured values (72,000) that the matrix is summed in
  // more than one block of them. Both draw finite values only: a sum over
  // so many would almost always meet an inf or a NaN.
  constexpr int kTrials = 62;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const bool many_values = trial == kTrials - 1;
    const bool large = trial == kTrials - 2 || many_values;
    const int num_eqns = large ? 6 : 1 + static_cast<int>(rng() % 6);
    const int num_parms = many_values ? 4 : large ? 40 : static_cast<int>(rng() % 9);
    const int num_exps = large ? 3 : 1 + static_cast<int>(rng() % 3);
    const int num_meas =
        large ? num_eqns : 1 + static_cast<int>(rng() % static_cast<unsigned>(num_eqns));
    math::IntVector meas_vars(num_meas);
    for (int l = 1; l <= num_meas; ++l) {
      meas_vars(l) = 1 + static_cast<int>(rng() % static_cast<unsigned>(num_eqns));
    }
    math::IntVector num_pts(num_exps);
    math::MeasTable yexp(num_exps), wf(num_exps), factors(num_exps);
    odeverc::Solutions solutions(num_exps);
    const int width = 2 * num_eqns + num_eqns * num_parms;  // fits both layouts
    for (int e = 1; e <= num_exps; ++e) {
      num_pts(e) = many_values ? 4000 : large ? 40 : 1 + static_cast<int>(rng() % 5);
      yexp(e) = math::Matrix(num_pts(e), num_meas);
      wf(e) = math::Matrix(num_pts(e), num_meas);
      factors(e) = math::Matrix(num_pts(e), num_meas);
      solutions(e) = math::Matrix(num_pts(e), width);
      for (int j = 1; j <= num_pts(e); ++j) {
        for (int l = 1; l <= num_meas; ++l) {
          yexp(e)(j, l) = draw(rng, large);
          wf(e)(j, l) = std::fabs(draw(rng, large));
          factors(e)(j, l) = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        }
        for (int i = 1; i <= width; ++i) solutions(e)(j, i) = draw(rng, large);
      }
    }
    for (const NormalKind method :
         {NormalKind::newton_raphson, NormalKind::quasilinearization, NormalKind::covariance}) {
      SCOPED_TRACE(static_cast<int>(method));
      const math::Matrix fast =
          estimation::normal_matrix(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                    meas_vars, wf, factors, solutions);
      const math::Matrix plain = plain_matrix(method, num_eqns, num_parms, num_exps, num_meas,
                                              num_pts, meas_vars, wf, factors, solutions);
      expect_same_bits(fast, plain, "A");
      // Every thread count, whatever the size, also the ones that leave
      // threads without a row (more threads than rate constants).
      for (const int threads : {1, 2, 3, 8, 50}) {
        SCOPED_TRACE(threads);
        const math::Matrix shared =
            estimation::normal_matrix(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                      meas_vars, wf, factors, solutions, threads);
        expect_same_bits(shared, plain, "A");
      }
      if (method == NormalKind::covariance) continue;
      const math::Vector fb =
          estimation::normal_rhs(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                 meas_vars, wf, factors, yexp, solutions);
      const math::Vector pb = plain_rhs(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                        meas_vars, wf, factors, yexp, solutions);
      expect_same_bits(fb, pb, "b");
      // Both from one set of log factors, as the searches take them.
      const estimation::NormalEquations both =
          estimation::normal_equations(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                       meas_vars, wf, factors, yexp, solutions);
      expect_same_bits(both.b, pb, "b of normal_equations");
      expect_same_bits(both.a, plain, "A of normal_equations");
      for (const int threads : {2, 3, 50}) {
        SCOPED_TRACE(threads);
        const math::Vector shared =
            estimation::normal_rhs(method, num_eqns, num_parms, num_exps, num_meas, num_pts,
                                   meas_vars, wf, factors, yexp, solutions, threads);
        expect_same_bits(shared, pb, "b");
      }
    }
  }
}

}  // namespace
