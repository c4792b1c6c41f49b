// What the two integrator drivers share: the wrong-direction message, the
// progress line, the result vector and the checks that keep a driver from
// looping for ever.
#pragma once

#include <string>

#include "math/one_based.h"

namespace odeverc {

inline constexpr const char* kWrongDirection = "Integration is going in wrong direction\n";

// "h=%g,x=%g" with (h, x), then " ,%g" for y(1) .. y(count), then "\n".
std::string progress_line(double h, double x, const math::Vector& y, int count);
// The same line into `line`, whose storage is reused.
void assign_progress_line(std::string& line, double h, double x, const math::Vector& y, int count);

// What a driver call hands back. A caller that keeps one result from call
// to call (the drivers' _into forms) reuses the storage of its state.
struct IntegratorResult {
  double next_h = 0.0;       // the step size to start the next call with
  double error_ratio = 0.0;  // the error ratio of the last step taken
  math::Vector state;        // y(1) .. y(n) at xend

  // Sets all three from h, err and y(1) .. y(n); state is reshaped only when
  // its size is not n.
  void assign(int n, double h, double err, const math::Vector& y);
};

// The step-size controller's verdict on an attempted step.
enum class StepResult {
  kAccepted,  // the error ratio allows it: the integration goes on from x + h
  kRejected,  // it does not: the integration returns to the start of the last accepted step
};

// Ends the run when h, the step about to be tried from x towards xend, is not
// a positive finite number.
void check_step_size(const char* integrator, double x, double h, double xend);

// Ends the run when x + h rounds back to x (the step no longer advances x).
void check_advance(const char* integrator, double x, double h, double xend);

// Ends the run when one of the n entries of f, the right-hand side evaluated
// during the step of size h from x, is not finite.
void check_rhs(const char* integrator, int n, const math::Vector& f, double x, double h);

// What a driver tells the step observer after each accepted step: the
// integrator, the step just taken (h) and the x it reached, the interval of
// this call (one output interval), the steps accepted in it so far and the
// experiment being integrated.
struct StepInfo {
  const char* integrator;
  double h;
  double x;
  double xstart;
  double xend;
  long steps;
  int experiment;
};

// Called after each accepted step in place of the console's progress line;
// y(1) .. y(count) are the components that line would show. nullptr (the
// default) writes the line, as the dialogue shows it.
using StepObserver = void (*)(const StepInfo& info, const math::Vector& y, int count);
void set_step_observer(StepObserver observer);

// The experiment that the next steps belong to (set by integrate_experiments).
void set_step_experiment(int experiment);

// After an accepted step of a driver that keeps no ProgressWatch (the BDF
// engine): the progress line, or the step observer when one is set.
void show_step(const StepInfo& info, const math::Vector& y, int count);

// Guards a driver's loop. It counts the steps attempted since the
// integration last went beyond the furthest point it had reached: a
// rejection returns to the start of the last accepted step, so an accepted
// step followed by a rejected one can repeat with the same step sizes for
// ever; such a run ends with a message. It also bounds the accepted steps of
// one call, which ends an integration whose step is held so small (an
// explicit method on a stiff problem, a diverging search) that it would take
// practically for ever.
class ProgressWatch {
 public:
  static constexpr int kMaxAttempts = 10000;
  static constexpr long kMaxSteps = 1000000;
  ProgressWatch(const char* integrator, double x, double xend)
      : integrator_(integrator), start_(x), xend_(xend), furthest_(x) {}
  // Before each attempted step of size h from x.
  void attempt(double x, double h);
  // After each accepted step, with the x it reached and the next step size.
  void reached(double x, double h);
  // After each accepted step: the progress line of step h to x, or the step
  // observer when one is set.
  void show(double h, double x, const math::Vector& y, int count) const;

 private:
  const char* integrator_;
  double start_;
  double xend_;
  double furthest_;
  int attempts_ = 0;
  long steps_ = 0;
};

}  // namespace odeverc
