// dverk and SGRK23 behind the step engine interface.
#include "odeverc/step_engines.h"

#include <utility>

#include "math/reuse.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"

namespace odeverc {

namespace {

// The constants passed in the three unused argument slots of SGRK23.
constexpr int kUnused1 = 0;
constexpr int kUnused2 = 3;
constexpr int kUnused3 = 2;

void assign(math::Vector& to, const math::Vector& from, int n) {
  math::ensure_size(to, n);
  for (int i = 1; i <= n; ++i) to(i) = from(i);
}

}  // namespace

void ExplicitEngine::start(int /*experiment*/, const math::Vector& y0, const OutputTimes& times) {
  t_ = times.initial();
  assign(y_, y0, problem_.n);
}

void ExplicitEngine::advance_to(double t, math::Vector& y) {
  const StepProblem& q = problem_;
  dverk_into(q.network, q.n, t_, t, h_, y_, q.parameter, q.controls, q.abs_tol, q.rel_tol, q.rhs,
             result_);
  h_ = result_.next_h;
  t_ = t;
  // The state reached becomes the next call's start; the old storage takes
  // the next result.
  std::swap(y_, result_.state);
  assign(y, y_, q.n);
}

void StiffEngine::start(int /*experiment*/, const math::Vector& y0, const OutputTimes& times) {
  t_ = times.initial();
  assign(y_, y0, problem_.n);
}

void StiffEngine::advance_to(double t, math::Vector& y) {
  const StepProblem& q = problem_;
  SGRK23_into(q.network, q.n, t_, t, h_, y_, q.parameter, q.controls, q.abs_tol, q.rel_tol, err_,
              kUnused1, q.rhs, q.jac, kUnused2, kUnused3, sgrk23.alphamat, sgrk23.gammamat,
              sgrk23.coef, sgrk23.embcoef, result_);
  h_ = result_.next_h;
  err_ = result_.error_ratio;
  t_ = t;
  std::swap(y_, result_.state);
  assign(y, y_, q.n);
}

}  // namespace odeverc
