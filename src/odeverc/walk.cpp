// The output times, initial states and solution shapes every engine shares.
#include "odeverc/walk.h"

#include <cassert>

#include "math/reuse.h"
#include "math/state_layout.h"
#include "odeverc/driver_common.h"
#include "platform/context.h"
#include "platform/format.h"

namespace odeverc {

namespace {

// The context phrase of a fatal error during the integration of experiment *e.
std::string describe_experiment(const void* e) {
  // The cast holds only for a pointer to an int. walk_experiments passes the address of its loop
  // counter, which outlives the context frame, so the phrase names the experiment that is running.
  return platform::strprintf(", in experiment %d", *static_cast<const int*>(e));
}

}  // namespace

// For 3 components and 2 rate constants this gives 3 entries for a plain model, 9 = 3 + 3·2 for
// the variational system and 12 = 3 + 3 + 3·2 for quasilinearization.
int state_size(SystemKind system_kind, int num_eqns, int num_parms) {
  if (system_kind == kVariationalSystem) return math::variational_size(num_eqns, num_parms);
  if (system_kind == kQuasilinearizationSystem) {
    return math::quasilinearization_size(num_eqns, num_parms);
  }
  return num_eqns;
}

double OutputTimes::last() const {
  // Replays the walk through next() instead of computing initial + count·spacing, because repeated
  // addition rounds differently. An engine that bounds its steps by last() thus gets exactly the
  // t_end that walk_experiment asks for at the end.
  double t = initial_;
  for (int k = 1; k <= count_; ++k) t = next(k, t);
  return t;
}

OutputTimes OutputSchedule::of(int e) const {
  // The result points into the time table and does not copy it, so the table must outlive it.
  if (!equally_spaced) return OutputTimes::measured(ti(e), time(e), num_pts(e));
  // The last measurement time is read and num_out_points is a divisor, so both must be at least 1.
  // From ti = 0 to a last time of 10 with 4 points the spacing is 2.5 and the outputs are 2.5, 5,
  // 7.5 and 10; ti itself is not one.
  assert(num_pts(e) >= 1 && num_out_points >= 1);
  return OutputTimes::equally_spaced(ti(e), num_out_points,
                                     (time(e)(num_pts(e)) - ti(e)) / num_out_points);
}

OutputSchedule output_schedule(SystemKind system_kind,
                               const math::Vector& ti,
                               const math::IntVector& num_pts,
                               const math::TimeTable& time,
                               int num_out_points) {
  const bool equally_spaced = system_kind == kModelEquallySpaced;
  assert(!equally_spaced || num_out_points >= 1);
  return OutputSchedule{ti, num_pts, time, equally_spaced, num_out_points};
}

void initial_state(SystemKind system_kind,
                   int num_eqns,
                   int num_parms,
                   const math::Matrix& init_vals,
                   int e,
                   math::Vector& y) {
  const int big_n = num_eqns;
  const int p = num_parms;
  // y may still hold the previous experiment's final state, so every entry has to be written
  // below, the zeros included.
  math::ensure_size(y, state_size(system_kind, big_n, p));
  for (int i = 1; i <= big_n; ++i) y(i) = init_vals(e, i);
  if (system_kind == kVariationalSystem) {
    for (int i = 1; i <= big_n; ++i) {
      for (int j = 1; j <= p; ++j) y(math::sens_index(i, j, big_n, p)) = 0.0;
    }
  } else if (system_kind == kQuasilinearizationSystem) {
    for (int i = 1; i <= big_n; ++i) y(math::particular_index(i, big_n)) = init_vals(e, i);
    for (int i = 1; i <= big_n; ++i) {
      for (int j = 1; j <= p; ++j) y(math::homog_index(i, j, big_n, p)) = 0.0;
    }
  }
}

Solutions sized_solutions(const OutputSchedule& schedule, int num_exps, int n) {
  Solutions solutions(num_exps);
  for (int e = 1; e <= num_exps; ++e) solutions(e) = math::Matrix(schedule.count(e), n);
  return solutions;
}

void walk_experiment(StepEngine& engine,
                     const WalkedSystem& system,
                     const OutputSchedule& schedule,
                     int e,
                     math::Matrix& block,
                     math::Vector& y) {
  initial_state(system.system_kind, system.num_eqns, system.num_parms, system.init_vals, e, y);
  const OutputTimes times = schedule.of(e);
  assert(times.count() == block.rows());
  // The row length comes from the block, so its column count must not exceed the state size.
  const int n = block.cols();
  engine.start(e, y, times);
  double t = times.initial();
  for (int k = 1; k <= times.count(); ++k) {
    const double t_end = times.next(k, t);
    engine.advance_to(t_end, y);
    for (int i = 1; i <= n; ++i) block(k, i) = y(i);
    // next() adds the spacing to this value, so t must be the time just reached.
    t = t_end;
  }
}

void walk_experiments(StepEngine& engine,
                      const WalkedSystem& system,
                      const OutputSchedule& schedule,
                      Solutions& solutions) {
  math::Vector y;
  for (int e = 1; e <= solutions.size(); ++e) {
    const platform::ScopedContext in_experiment(describe_experiment, &e);
    set_step_experiment(e);
    walk_experiment(engine, system, schedule, e, solutions(e), y);
  }
}

}  // namespace odeverc
