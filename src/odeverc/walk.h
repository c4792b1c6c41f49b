// What every engine shares in an integration of the experiments: the output
// times of each experiment, the initial state of each system kind, the shape
// of the solutions, and the walk of a step engine through them.
#pragma once

#include "math/one_based.h"
#include "math/tables.h"
#include "odeverc/system_kind.h"

namespace odeverc {

// The number of entries of the state of `system_kind` for a network of
// num_eqns components and num_parms rate constants: N, N·(P+1) or N·(P+2).
int state_size(SystemKind system_kind, int num_eqns, int num_parms);

// The output times of one experiment: its measurement times, or
// num_out_points equally spaced times ti + Δ, (ti + Δ) + Δ, ... with
// Δ = (last measurement time − ti) / num_out_points, each the previous one
// plus Δ (so the last need not be the last measurement time exactly).
class OutputTimes {
 public:
  // At the measurement times `measured` (count entries) from `initial`.
  static OutputTimes measured(double initial, const math::Vector& measured, int count) {
    return OutputTimes(initial, &measured, count, 0.0);
  }
  // At count times spaced by `spacing` from `initial`.
  static OutputTimes equally_spaced(double initial, int count, double spacing) {
    return OutputTimes(initial, nullptr, count, spacing);
  }

  // The initial time (where the experiment starts).
  double initial() const { return initial_; }
  // The number of output times.
  int count() const { return count_; }
  // Output time k (1 .. count()), given output time k − 1 (initial() for
  // k = 1) as the walk reached it.
  double next(int k, double previous) const {
    return measured_ == nullptr ? previous + spacing_ : (*measured_)(k);
  }
  // The last output time (initial() when there is none), by the same
  // accumulation.
  double last() const;

 private:
  OutputTimes(double initial, const math::Vector* measured, int count, double spacing)
      : initial_(initial), measured_(measured), count_(count), spacing_(spacing) {}

  double initial_;
  const math::Vector* measured_;  // nullptr: equally spaced
  int count_;
  double spacing_;
};

// The output times of the experiments of one integration.
struct OutputSchedule {
  const math::Vector& ti;
  const math::IntVector& num_pts;
  const math::TimeTable& time;
  bool equally_spaced = false;
  int num_out_points = kNoOutPoints;  // of the equally spaced times alone

  // Output times of experiment e.
  OutputTimes of(int e) const;
  // Their number, without building them.
  int count(int e) const { return equally_spaced ? num_out_points : num_pts(e); }
};

// The schedule of system_kind: kModelEquallySpaced at num_out_points equally
// spaced times, the other kinds at the measurement times.
OutputSchedule output_schedule(SystemKind system_kind,
                               const math::Vector& ti,
                               const math::IntVector& num_pts,
                               const math::TimeTable& time,
                               int num_out_points);

// The initial state of experiment e for system_kind into y(1) .. y(n) (n the
// state size; y is resized when it differs): the concentrations init_vals(e, .),
// the sensitivities 0; for quasilinearization the particular solution equal
// to the concentrations and the homogeneous solutions 0.
void initial_state(SystemKind system_kind,
                   int num_eqns,
                   int num_parms,
                   const math::Matrix& init_vals,
                   int e,
                   math::Vector& y);

// Solutions of num_exps experiments, experiment e with one zero row of n
// entries per output time of the schedule.
Solutions sized_solutions(const OutputSchedule& schedule, int num_exps, int n);

// An engine that integrates one system from output time to output time.
// What it carries from one interval and one experiment to the next (a step
// size, an error ratio) is its own.
class StepEngine {
 public:
  StepEngine() = default;
  StepEngine(const StepEngine&) = delete;
  StepEngine& operator=(const StepEngine&) = delete;
  virtual ~StepEngine() = default;

  // Starts experiment `experiment` from the state y0 at times.initial(); its
  // output times follow (an engine that must not step beyond the last one
  // reads times.last()).
  virtual void start(int experiment, const math::Vector& y0, const OutputTimes& times) = 0;
  // Integrates from where the engine stands to t; y holds the state at t on
  // return (its storage reused).
  virtual void advance_to(double t, math::Vector& y) = 0;
};

// The system an engine integrates and the experiments' initial values.
struct WalkedSystem {
  SystemKind system_kind;
  int num_eqns;
  int num_parms;
  const math::Matrix& init_vals;
};

// Walks experiment e: starts the engine at its initial state and advances it
// to each output time in turn, writing the state at output time k into row k
// of block (already sized). y is the working state, its storage reused.
void walk_experiment(StepEngine& engine,
                     const WalkedSystem& system,
                     const OutputSchedule& schedule,
                     int e,
                     math::Matrix& block,
                     math::Vector& y);

// Walks every experiment of `solutions` (already sized) in turn, each with
// the context frame ", in experiment e" on its failures and e as the step
// observer's experiment.
void walk_experiments(StepEngine& engine,
                      const WalkedSystem& system,
                      const OutputSchedule& schedule,
                      Solutions& solutions);

}  // namespace odeverc
