// The two step drivers as engines of the walk (odeverc/walk.h): dverk, the
// explicit Runge-Kutta 5(6) pair, and SGRK23, the stiff Rosenbrock-type
// method. Each carries its step size (and SGRK23 its error ratio) from one
// output interval to the next and from one experiment to the next.
#pragma once

#include "math/one_based.h"
#include "model/model.h"
#include "odeverc/driver_common.h"
#include "odeverc/walk.h"
#include "problem/problem.h"

namespace odeverc {

// What a step driver integrates: the system of n equations with the
// right-hand side rhs (and, for SGRK23, its Jacobian jac) on `network` with
// the rate constants `parameter` and the controls `controls`, to abs_tol
// and rel_tol. The references must outlive the engine.
struct StepProblem {
  const problem::Network& network;
  int n;
  const math::Vector& parameter;
  const math::Vector& controls;
  double abs_tol;
  double rel_tol;
  model::Handle rhs;
  model::Handle jac;  // SGRK23's alone
};

// dverk from output time to output time, its first step h_init.
class ExplicitEngine final : public StepEngine {
 public:
  ExplicitEngine(const StepProblem& problem, double h_init) : problem_(problem), h_(h_init) {}
  void start(int experiment, const math::Vector& y0, const OutputTimes& times) override;
  void advance_to(double t, math::Vector& y) override;
  // The step size the next interval starts with.
  double step_size() const { return h_; }

 private:
  StepProblem problem_;
  double h_;
  double t_ = 0.0;
  math::Vector y_;           // the state at t_
  IntegratorResult result_;  // of every call, its storage reused
};

// SGRK23 from output time to output time, its first step h_init and its
// first error ratio 1.
class StiffEngine final : public StepEngine {
 public:
  StiffEngine(const StepProblem& problem, double h_init) : problem_(problem), h_(h_init) {}
  void start(int experiment, const math::Vector& y0, const OutputTimes& times) override;
  void advance_to(double t, math::Vector& y) override;
  // The step size and error ratio the next interval starts with.
  double step_size() const { return h_; }
  double error_ratio() const { return err_; }

 private:
  StepProblem problem_;
  double h_;
  double err_ = 1.0;
  double t_ = 0.0;
  math::Vector y_;
  IntegratorResult result_;
};

}  // namespace odeverc
