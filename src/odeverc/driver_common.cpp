// Progress lines, results and loop guards of the integrator drivers.
#include "odeverc/driver_common.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "math/reuse.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"

namespace odeverc {

namespace {

// Turns each accepted step into a console line or a call to an observer, and ends the run when a
// step size, a right-hand side or the progress of a driver goes bad. The check functions keep no
// state; ProgressWatch counts attempts and accepted steps over one driver call. The observer is
// one pointer for all threads, while the experiment number is kept per thread.
StepObserver g_step_observer = nullptr;
// Per thread: the starts of a multi-start fit integrate side by side.
thread_local int g_step_experiment = 0;

}  // namespace

void set_step_observer(StepObserver observer) { g_step_observer = observer; }

void set_step_experiment(int experiment) { g_step_experiment = experiment; }

std::string progress_line(double h, double x, const math::Vector& y, int count) {
  std::string line;
  assign_progress_line(line, h, x, y, count);
  return line;
}

void assign_progress_line(std::string& line, double h, double x, const math::Vector& y, int count) {
  // Each %g of a double takes at most 24 characters ("-1.79769e+308" is 13).
  char buffer[64];
  line.clear();
  // At 24 characters a number this is at most 2 + 24 + 3 + 24 = 53, so the text is never cut and
  // length is exactly what the buffer holds.
  int length = std::snprintf(buffer, sizeof buffer, "h=%g,x=%g", h, x);
  line.append(buffer, static_cast<std::size_t>(length));
  for (int i = 1; i <= count; ++i) {
    length = std::snprintf(buffer, sizeof buffer, " ,%g", y(i));
    line.append(buffer, static_cast<std::size_t>(length));
  }
  line.push_back('\n');
}

void IntegratorResult::assign(int n, double h, double err, const math::Vector& y) {
  next_h = h;
  error_ratio = err;
  math::ensure_size(state, n);
  for (int i = 1; i <= n; ++i) state(i) = y(i);
}

void check_step_size(const char* integrator, double x, double h, double xend) {
  // A NaN fails h > 0, as do zero and negative steps; isfinite is there for +infinity.
  if (h > 0 && std::isfinite(h)) return;
  platform::fatal_error(platform::strprintf(
      "%s: step size h=%g at x=%g is not a positive finite number (integrating to x=%g)",
      integrator, h, x, xend));
}

void check_advance(const char* integrator, double x, double h, double xend) {
  // With x = 1 and h = 1e-17 the sum rounds to 1 and the run ends. A NaN passes, since it differs
  // from itself; check_step_size catches that.
  if (x + h != x) return;
  platform::fatal_error(platform::strprintf(
      "%s: step size h=%g has become too small to advance from x=%g (integrating to x=%g)",
      integrator, h, x, xend));
}

void check_rhs(const char* integrator, int n, const math::Vector& f, double x, double h) {
  assert(f.size() >= n);
  // One pass settles the normal case; the loop below runs only to name the first bad entry.
  if (math::all_finite(f.data(), static_cast<std::size_t>(n))) return;
  for (int i = 1; i <= n; ++i) {
    if (std::isfinite(f(i))) continue;
    platform::fatal_error(platform::strprintf(
        "%s: right-hand side entry %d is %g in the step from x=%g with step size h=%g", integrator,
        i, f(i), x, h));
  }
}

void ProgressWatch::attempt(double x, double h) {
  if (++attempts_ <= kMaxAttempts) return;
  platform::fatal_error(platform::strprintf(
      "%s: no progress beyond x=%g in %d attempted steps (step size h=%g at x=%g)", integrator_,
      furthest_, kMaxAttempts, h, x));
}

void ProgressWatch::reached(double x, double h) {
  // Only a point strictly beyond the furthest clears the count. After x = 2, going back to 1.5 and
  // reaching 2 again leaves it rising, which exposes a cycle.
  if (x > furthest_) {
    furthest_ = x;
    attempts_ = 0;
  }
  // Never reset, so repeated steps count too and each driver call needs its own watch.
  if (++steps_ <= kMaxSteps) return;
  platform::fatal_error(platform::strprintf(
      "%s: more than %ld steps from x=%g to x=%g, reached x=%g with step size h=%g; "
      "the problem is too stiff for this method, its tolerances are too tight, or its rate "
      "constants have diverged%s",
      integrator_, kMaxSteps, start_, xend_, x, h,
      std::string(integrator_) == "dverk" ? " (the stiff method, 1, may succeed)" : ""));
}

void show_step(const StepInfo& info, const math::Vector& y, int count) {
  // A muted thread (a worker of a multi-start fit) shows no steps at all.
  if (platform::console_muted()) return;
  if (g_step_observer == nullptr) {
    // Each thread keeps its own buffer, so its storage is reused without locking.
    thread_local std::string line;
    assign_progress_line(line, info.h, info.x, y, count);
    platform::write_text(line);
    return;
  }
  g_step_observer(info, y, count);
}

void ProgressWatch::show(double h, double x, const math::Vector& y, int count) const {
  // steps_ includes this step only if reached was called first.
  show_step(StepInfo{integrator_, h, x, start_, xend_, steps_, g_step_experiment}, y, count);
}

}  // namespace odeverc
