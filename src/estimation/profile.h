// Profile-likelihood limits of the rate constants (Bates & Watts 1988, ch. 6):
// each constant held on a grid in ln k around the optimum while the others
// are re-fitted, until the sum of squares crosses the F-based 95 % threshold
// or a bound is reached; and the spectrum of the normal matrix.
#pragma once

#include <string>
#include <vector>

#include "math/one_based.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace estimation {

// Bound of a profile: a constant is held at most this factor from its estimate.
inline constexpr double kProfileMaxFactor = 1000.0;
// Condition number above which the normal matrix is reported near-singular.
inline constexpr double kNearSingularCondition = 1e10;

// SSR_min · (1 + F(1, dof; 0.95) / dof): the sum of squares at which the
// 95 % profile interval of one constant ends. dof >= 1.
double profile_threshold(double ssr_min, int dof);

struct ProfilePoint {
  double k = 0.0;
  double ssr = 0.0;
};

// One direction of a profile.
enum class LimitKind {
  kFound,      // the threshold was crossed: the limit is where
  kBound,      // still below the threshold at kProfileMaxFactor: not identifiable
  kFitFailed,  // a re-fit failed before the threshold (the limit is the last point)
};

struct ProfileResult {
  int reaction = 0;
  double estimate = 0.0;
  double lower = 0.0;  // the limit, or the last point reached
  double upper = 0.0;
  LimitKind lower_kind = LimitKind::kFound;
  LimitKind upper_kind = LimitKind::kFound;
  std::vector<ProfilePoint> points;  // the grid visited, ascending k
};

// The profile of constant j of `fitted` (the problem at its optimum, with the
// weights of the fit) with a first step of `step` in ln k, each next one 1.2
// times longer (up to 0.5, or `step` when that is longer). The others are re-fitted
// by the damped Newton-Raphson search, each point from its neighbour; the
// crossing is located by bisection to 1e-7 in ln k. A positive estimate is needed.
ProfileResult profile_constant(
    const problem::Problem& fitted, problem::Method method, int j, double threshold, double step);

// Profiles of every constant on `threads` threads (0: the run's limit);
// the first steps are a quarter of the linearised relative deviations rel_dev,
// within 0.001 .. 0.25.
std::vector<ProfileResult> profile_all(const problem::Problem& fitted,
                                       problem::Method method,
                                       double threshold,
                                       const math::Vector& rel_dev,
                                       int threads);

// Eigenvalues, ascending, of the normal matrix a scaled to ln k
// (k_i · a_ij · k_j, which does not depend on the units of k), and their
// condition number (largest / smallest; infinite when the smallest is not positive).
struct NormalSpectrum {
  std::vector<double> eigenvalues;
  double condition = 0.0;
  bool near_singular = false;
};
NormalSpectrum normal_spectrum(const math::Matrix& a, const math::Vector& k);

}  // namespace estimation
