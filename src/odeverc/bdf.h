// The BDF engine: variable-order backward differentiation formulas (CVODE of
// SUNDIALS) on the model's own systems, with their exact Jacobians and a
// dense or sparse (KLU) direct linear solver.
#pragma once

#include "math/one_based.h"
#include "math/tables.h"
#include "odeverc/system_kind.h"
#include "problem/problem.h"

namespace odeverc {

enum class BdfLinearSolver {
  kDense,   // SUNDIALS' dense LU of the n × n iteration matrix
  kSparse,  // KLU on the iteration matrix in compressed sparse columns
};

// Systems of up to this many equations use the dense solver, larger ones KLU:
// measured on random networks, the two take the same time up to n ≈ 8, and
// KLU is 1.4× faster at n = 20, 4.7× at n = 104 and 35× at n = 820.
inline constexpr int kBdfDenseLimit = 8;

// The solver used for a system of n equations.
BdfLinearSolver bdf_linear_solver(int n);

// Systems of at least this many equations share their experiments out among
// threads; below it an experiment takes less time than starting a thread.
inline constexpr int kBdfMinThreadedSize = 50;

// Accepted steps allowed between two output times, as for the other integrators.
inline constexpr long kBdfMaxSteps = 1000000;

// integrate_experiments with the BDF engine: the same four system kinds,
// initial states, output times and result layout. It integrates `network`
// (reactant, product) with the rate constants `parameter`,
// reinitialised at each experiment's initial time, to the relative and
// absolute tolerances given (CVODE's weighted RMS norm over the whole state,
// its own initial step). The output times inside an experiment are
// interpolated within CVODE's steps; no step goes beyond the experiment's last
// output time. Systems of kBdfMinThreadedSize equations and more share their
// experiments out among threads (at most 8, at most RATEFIT_THREADS), with
// the same results as one thread. One progress line per output time goes to
// the console. A
// failure of the engine ends the run with the reason, the experiment, the time
// reached and the step size.
Solutions bdf_integrate_experiments(SystemKind system_kind,
                                    const problem::Network& network,
                                    int num_exps,
                                    const math::Vector& parameter,
                                    double abs_tol,
                                    double rel_tol,
                                    const math::Matrix& init_vals,
                                    const math::IntVector& num_pts,
                                    const math::Vector& ti,
                                    const math::TimeTable& time,
                                    int num_out_points);

// The same with the linear solver and the number of threads given (for the
// tests and the measurements). With threads > 1 the experiments are shared
// out among that many worker threads (at most one per experiment); the
// solutions, the progress lines and their order, and a failure's message are
// those of threads = 1, which integrates on the calling thread.
Solutions bdf_integrate_experiments(BdfLinearSolver solver,
                                    int threads,
                                    SystemKind system_kind,
                                    const problem::Network& network,
                                    int num_exps,
                                    const math::Vector& parameter,
                                    double abs_tol,
                                    double rel_tol,
                                    const math::Matrix& init_vals,
                                    const math::IntVector& num_pts,
                                    const math::Vector& ti,
                                    const math::TimeTable& time,
                                    int num_out_points);

}  // namespace odeverc
