// The BDF engine over CVODE (SUNDIALS): one CVODE instance per system and
// linear solver, kept for the whole run and reinitialised at each experiment.
#include "odeverc/bdf.h"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "math/reuse.h"
#include "model/sparse_systems.h"
#include "odeverc/driver_common.h"
#include "odeverc/walk.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/thread_pool.h"
#include "problem/problem.h"

namespace odeverc {

namespace {

constexpr int kProgressComponents = 5;
constexpr int kMaxOrder = 5;     // BDF orders 1 .. 5, chosen by CVODE step by step
constexpr int kRecoverable = 1;  // a right-hand side CVODE may retry with a smaller step

model::LinearSystem linear_system_of(SystemKind system_kind) {
  if (system_kind == kVariationalSystem) return model::LinearSystem::kVariational;
  if (system_kind == kQuasilinearizationSystem) return model::LinearSystem::kQuasilinearization;
  return model::LinearSystem::kRates;
}

const char* system_name(SystemKind system_kind) {
  switch (system_kind) {
    case kVariationalSystem:
      return "the sensitivity equations";
    case kQuasilinearizationSystem:
      return "the quasilinearization equations";
    case kModelEquallySpaced:
      return "the rate equations (equally spaced output)";
    default:
      return "the rate equations";
  }
}

// CVODE's return flag as a sentence a user can act on.
const char* flag_sentence(int flag) {
  switch (flag) {
    case CV_TOO_MUCH_WORK:
      return "it needed more than 1000000 steps to reach the next output time; the problem's "
             "tolerances are too tight or its rate constants have diverged";
    case CV_TOO_MUCH_ACC:
      return "the tolerances ask for more accuracy than double precision can give; raise the "
             "relative or absolute tolerance";
    case CV_ERR_FAILURE:
      return "the local error test failed repeatedly or at the smallest step size; the solution "
             "grows without bound or the rate constants have diverged";
    case CV_CONV_FAILURE:
      return "the corrector (Newton) iteration failed to converge repeatedly or at the smallest "
             "step size";
    case CV_LSETUP_FAIL:
      return "the linear solver could not factor the iteration matrix";
    case CV_LSOLVE_FAIL:
      return "the linear solver failed to solve with the iteration matrix";
    case CV_FIRST_RHSFUNC_ERR:
    case CV_REPTD_RHSFUNC_ERR:
    case CV_RHSFUNC_FAIL:
    case CV_UNREC_RHSFUNC_ERR:
      return "the right-hand side was not finite (an overflow) even at smaller step sizes; the "
             "rate constants or concentrations are too large";
    case CV_ILL_INPUT:
      return "CVODE refused its input: an error weight became zero or negative (an absolute "
             "tolerance of 0 with a component that is exactly 0 needs a positive absolute "
             "tolerance) or a setting is invalid";
    case CV_TOO_CLOSE:
      return "the output time is too close to the start time to begin the integration";
    case CV_MEM_FAIL:
      return "CVODE could not allocate memory";
    default:
      return "the integration failed";
  }
}

// A SUNDIALS object that could not be made ends the run (it means no memory).
template <class T>
T* made(T* object, const char* what) {
  if (object == nullptr) {
    platform::fatal_error(platform::strprintf("BDF engine: cannot create the %s of CVODE", what));
  }
  return object;
}

void check_setting(int flag, const char* what) {
  if (flag >= 0) return;
  platform::fatal_error(
      platform::strprintf("BDF engine: CVODE refused the setting %s (flag %d)", what, flag));
}

// The progress line of one output time, kept by a worker thread for the
// calling thread to show once the experiments before it have been shown.
struct ProgressEntry {
  StepInfo info;
  std::array<double, kProgressComponents> y;
  int count;
};

// The progress lines of one experiment integrated by a worker thread, for
// the calling thread to show while the workers go on: the worker writes
// entry `published` and then counts it (entries has room for every output
// time), and sets `finished` when the experiment is done or has failed;
// after each, `events` (shared by all the experiments) is counted and the
// calling thread woken.
struct ProgressLog {
  std::vector<ProgressEntry> entries;
  std::atomic<int> published{0};
  std::atomic<bool> finished{false};
  std::atomic<unsigned>* events = nullptr;

  void publish(const ProgressEntry& entry) {
    const int at = published.load(std::memory_order_relaxed);
    entries[static_cast<std::size_t>(at)] = entry;
    published.store(at + 1, std::memory_order_release);
    wake();
  }
  void finish() {
    finished.store(true, std::memory_order_release);
    wake();
  }
  void wake() const {
    events->fetch_add(1, std::memory_order_release);
    events->notify_one();
  }
};

// One CVODE instance with its vector, matrix and linear solver for one system
// of one network; reused for every integration of that system. Each
// integration starts afresh (CVodeReInit also makes KLU analyse and factor
// anew), so an experiment's numbers do not depend on what the instance
// integrated before.
class BdfEngine {
 public:
  BdfEngine(model::LinearSystem system,
            BdfLinearSolver solver,
            int num_eqns,
            const math::IntVector& reactant,
            const math::IntVector& product)
      : system_(system, num_eqns, reactant, product), solver_(solver) {
    const int n = system_.size();
    shown_ = math::Vector(n < kProgressComponents ? n : kProgressComponents);
    check_setting(SUNContext_Create(nullptr, &context_), "context");
    y_ = made(N_VNew_Serial(n, context_), "state vector");
    N_VConst(0.0, y_);
    check_setting(N_VEnableFusedOps_Serial(y_, SUNTRUE), "fused vector operations");
    if (solver_ == BdfLinearSolver::kDense) {
      matrix_ = made(SUNDenseMatrix(n, n, context_), "dense matrix");
      linear_solver_ = made(SUNLinSol_Dense(y_, matrix_, context_), "dense linear solver");
    } else {
      matrix_ = made(SUNSparseMatrix(n, n, system_.nonzeros(), CSC_MAT, context_), "sparse matrix");
      linear_solver_ = made(SUNLinSol_KLU(y_, matrix_, context_), "KLU linear solver");
    }
    memory_ = made(CVodeCreate(CV_BDF, context_), "integrator memory");
    check_setting(CVodeInit(memory_, rhs_callback, 0.0, y_), "CVodeInit");
    check_setting(CVodeSetUserData(memory_, this), "user data");
    check_setting(CVodeSetErrHandlerFn(memory_, error_callback, this), "error handler");
    check_setting(CVodeSetMaxOrd(memory_, kMaxOrder), "maximum order");
    check_setting(CVodeSetMaxNumSteps(memory_, kBdfMaxSteps), "maximum steps");
    check_setting(CVodeSetLinearSolver(memory_, linear_solver_, matrix_), "linear solver");
    check_setting(CVodeSetJacFn(memory_, jacobian_callback), "Jacobian");
  }
  ~BdfEngine() {
    CVodeFree(&memory_);
    SUNLinSolFree(linear_solver_);
    SUNMatDestroy(matrix_);
    N_VDestroy(y_);
    SUNContext_Free(&context_);
  }
  BdfEngine(const BdfEngine&) = delete;
  BdfEngine& operator=(const BdfEngine&) = delete;

  bool describes(model::LinearSystem system,
                 int num_eqns,
                 const math::IntVector& reactant,
                 const math::IntVector& product) const {
    return system_.describes(system, num_eqns, reactant, product);
  }

  void set_problem(const math::Vector& parameter,
                   double abs_tol,
                   double rel_tol,
                   SystemKind system_kind) {
    system_.set_rate_constants(parameter);
    check_setting(CVodeSStolerances(memory_, rel_tol, abs_tol), "tolerances");
    system_kind_ = system_kind;
  }

  // Starts experiment e at t0 from the state y0 (n entries); t_last is its
  // last output time, beyond which the integration never steps.
  void start(int e, double t0, double t_last, const math::Vector& y0) {
    experiment_ = e;
    t_ = t0;
    double* y = N_VGetArrayPointer(y_);
    for (int i = 0; i < system_.size(); ++i) y[i] = y0(i + 1);
    check_setting(CVodeReInit(memory_, t0, y_), "CVodeReInit");
    if (t_last > t0) check_setting(CVodeSetStopTime(memory_, t_last), "stop time");
  }

  // Integrates to tout (interpolating inside the last step, which ends at or
  // before the experiment's last output time) and writes the state into
  // `state` (n entries). The progress line is shown, or kept in *log when log
  // is given.
  void advance(double tout, math::Vector& state, ProgressLog* log) {
    const int n = system_.size();
    const double* y = N_VGetArrayPointer(y_);
    if (tout != t_) {
      double reached = t_;
      const int flag = CVode(memory_, tout, y_, &reached, CV_NORMAL);
      if (flag < 0) fail(flag, tout);
      assert(reached == tout);
      const double from = t_;
      t_ = tout;
      double h = 0.0;
      CVodeGetLastStep(memory_, &h);
      const StepInfo info{"CVODE", h, t_, from, tout, 1, experiment_};
      if (log != nullptr) {
        ProgressEntry entry{info, {}, shown_.size()};
        std::copy(y, y + entry.count, entry.y.begin());
        log->publish(entry);
      } else {
        for (int i = 1; i <= shown_.size(); ++i) shown_(i) = y[i - 1];
        show_step(info, shown_, shown_.size());
      }
    }
    math::ensure_size(state, n);
    for (int i = 1; i <= n; ++i) state(i) = y[i - 1];
  }

 private:
  static int rhs_callback(sunrealtype /*t*/, N_Vector y, N_Vector ydot, void* user_data) {
    BdfEngine& engine = *static_cast<BdfEngine*>(user_data);
    const double* in = N_VGetArrayPointer(y);
    double* out = N_VGetArrayPointer(ydot);
    engine.system_.rhs(in, out);
    const int n = engine.system_.size();
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(out[i])) return kRecoverable;
    }
    return 0;
  }

  static int jacobian_callback(sunrealtype /*t*/,
                               N_Vector /*y*/,
                               N_Vector /*fy*/,
                               SUNMatrix j,
                               void* user_data,
                               N_Vector /*tmp1*/,
                               N_Vector /*tmp2*/,
                               N_Vector /*tmp3*/) {
    const BdfEngine& engine = *static_cast<const BdfEngine*>(user_data);
    if (engine.solver_ == BdfLinearSolver::kDense) {
      engine.system_.dense_jacobian(SUNDenseMatrix_Data(j));
      return 0;
    }
    // The pattern is written each time: CVODE forms I − γJ in this matrix.
    sunindextype* starts = SUNSparseMatrix_IndexPointers(j);
    sunindextype* rows = SUNSparseMatrix_IndexValues(j);
    const std::vector<int>& col_starts = engine.system_.col_starts();
    const std::vector<int>& row_indices = engine.system_.row_indices();
    for (std::size_t m = 0; m < col_starts.size(); ++m) starts[m] = col_starts[m];
    for (std::size_t q = 0; q < row_indices.size(); ++q) rows[q] = row_indices[q];
    engine.system_.jacobian_values(SUNSparseMatrix_Data(j));
    return 0;
  }

  static void error_callback(int error_code,
                             const char* /*module*/,
                             const char* /*function*/,
                             char* message,
                             void* user_data) {
    if (error_code == CV_WARNING) return;
    static_cast<BdfEngine*>(user_data)->last_message_ = message;
  }

  [[noreturn]] void fail(int flag, double tout) {
    double t_reached = t_;
    double h = 0.0;
    CVodeGetCurrentTime(memory_, &t_reached);
    CVodeGetCurrentStep(memory_, &h);
    char* name = CVodeGetReturnFlagName(flag);
    const std::string flag_name = name != nullptr ? name : "unknown flag";
    std::free(name);
    platform::fatal_error(platform::strprintf(
        "BDF engine (CVODE): experiment %d, %s from t=%g to t=%g: %s (%s); reached t=%g with "
        "step size h=%g%s%s",
        experiment_, system_name(system_kind_), t_, tout, flag_sentence(flag), flag_name.c_str(),
        t_reached, h, last_message_.empty() ? "" : "; CVODE: ", last_message_.c_str()));
  }

  model::SparseSystem system_;
  BdfLinearSolver solver_;
  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  SUNMatrix matrix_ = nullptr;
  SUNLinearSolver linear_solver_ = nullptr;
  void* memory_ = nullptr;
  SystemKind system_kind_ = kModelSystem;
  int experiment_ = 0;
  double t_ = 0.0;
  math::Vector shown_;  // the components of the progress line
  std::string last_message_;
};

// The engines of one thread's integrations, one per system and linear
// solver, built at first use and rebuilt when the network differs (as between
// tests).
using EngineSet = std::array<std::unique_ptr<BdfEngine>, 6>;

// The engine sets of the calling thread: set 0 for its own integrations, set
// w for worker w of its threaded ones; written and read only here. One vector
// per thread, so that the starts of a multi-start fit can integrate side by
// side.
thread_local std::vector<EngineSet> engine_sets(1);

BdfEngine& engine_for(EngineSet& engines,
                      model::LinearSystem system,
                      BdfLinearSolver solver,
                      const problem::Network& p) {
  const int num_eqns = p.num_eqns;
  const std::size_t slot =
      static_cast<std::size_t>(system) * 2 + (solver == BdfLinearSolver::kDense ? 0 : 1);
  std::unique_ptr<BdfEngine>& engine = engines.at(slot);
  if (engine == nullptr || !engine->describes(system, num_eqns, p.reactant, p.product)) {
    engine.reset();
    engine = std::make_unique<BdfEngine>(system, solver, num_eqns, p.reactant, p.product);
  }
  return *engine;
}

// One thread per experiment, up to the program's thread limit (at most 8,
// fewer when RATEFIT_THREADS says so).
int default_threads(int n, int num_exps) {
  if (n < kBdfMinThreadedSize || num_exps < 2) return 1;
  return std::min(platform::thread_limit(), num_exps);
}

// What every experiment's integration shares.
struct ExperimentTask {
  model::LinearSystem system;
  BdfLinearSolver solver;
  SystemKind system_kind;
  const problem::Network& network;
  int num_eqns;
  int num_parms;
  const math::Vector& parameter;
  double abs_tol;
  double rel_tol;
  const math::Matrix& init_vals;
  const OutputSchedule& schedule;
};

// One BdfEngine as an engine of the walk: started by CVodeReInit with the
// experiment's last output time as CVODE's stop time, advanced by CVode to
// each output time, its progress lines shown or kept in *log.
class BdfStepper final : public StepEngine {
 public:
  BdfStepper(BdfEngine& engine, ProgressLog* log) : engine_(engine), log_(log) {}
  void start(int experiment, const math::Vector& y0, const OutputTimes& times) override {
    engine_.start(experiment, times.initial(), times.last(), y0);
  }
  void advance_to(double t, math::Vector& y) override { engine_.advance(t, y, log_); }

 private:
  BdfEngine& engine_;
  ProgressLog* log_;
};

// Integrates experiment e into `block` (its rows already sized), showing the
// progress lines or keeping them in *log. The engine's messages name the
// experiment themselves, so the walk adds no context frame (a worker's would
// not be the caller's in any case).
void integrate_experiment(
    const ExperimentTask& task, BdfEngine& engine, int e, math::Matrix& block, ProgressLog* log) {
  BdfStepper stepper(engine, log);
  const WalkedSystem walked{task.system_kind, task.num_eqns, task.num_parms, task.init_vals};
  math::Vector y;
  walk_experiment(stepper, walked, task.schedule, e, block, y);
}

// The experiments shared out among `threads` workers (parts of the worker
// pool run all at once), each taking the next experiment not yet taken, with
// its own engines. The calling thread shows the progress lines meanwhile,
// experiment after experiment in their order, each as soon as it is
// integrated, and ends the run with the first failing experiment's failure
// after its lines: exactly what one thread integrating them in turn would
// show and report. Returns false, having integrated nothing, when the pool
// cannot run them all at once (it is busy: a start of a multi-start fit
// integrates on one of its threads; or its threads cannot be started).
bool integrate_in_threads(const ExperimentTask& task, int threads, Solutions& solutions) {
  const int num_exps = solutions.size();
  const std::size_t count = static_cast<std::size_t>(num_exps);
  // The calling thread's engines and logs, named here because inside the
  // workers a thread_local name would mean the worker's own.
  std::vector<EngineSet>& sets = engine_sets;
  if (sets.size() < static_cast<std::size_t>(threads) + 1) {
    sets.resize(static_cast<std::size_t>(threads) + 1);
  }
  // Kept from call to call, so that the logs keep their storage.
  thread_local std::unique_ptr<ProgressLog[]> kept_logs;
  thread_local std::size_t kept_count = 0;
  if (kept_count < count) {
    kept_logs = std::make_unique<ProgressLog[]>(count);
    kept_count = count;
  }
  ProgressLog* logs = kept_logs.get();
  std::atomic<unsigned> events{0};
  for (std::size_t q = 0; q < count; ++q) {
    const auto rows = static_cast<std::size_t>(solutions(static_cast<int>(q) + 1).rows());
    if (logs[q].entries.size() < rows) logs[q].entries.resize(rows);
    logs[q].published.store(0, std::memory_order_relaxed);
    logs[q].finished.store(false, std::memory_order_relaxed);
    logs[q].events = &events;
  }
  std::vector<std::string> failures(count);
  std::vector<std::exception_ptr> errors(count);
  std::atomic<int> next{1};
  std::atomic<int> first_failed{num_exps + 1};
  std::atomic<int> running{0};
  const auto record_failure = [&first_failed](int e) {
    int seen = first_failed.load();
    while (e < seen && !first_failed.compare_exchange_weak(seen, e)) {
    }
  };
  const auto work = [&](std::size_t set) {
    // A failure is reported by the calling thread, with its own context.
    // The experiment taken first also answers for a failure to build the
    // engines (no memory), which one thread would meet before experiment 1.
    int e = next.fetch_add(1);
    if (e <= num_exps) {
      try {
        BdfEngine& engine = engine_for(sets[set], task.system, task.solver, task.network);
        engine.set_problem(task.parameter, task.abs_tol, task.rel_tol, task.system_kind);
        for (; e <= num_exps; e = next.fetch_add(1)) {
          if (e > first_failed.load()) break;  // nothing after a failure is shown
          ProgressLog& log = logs[static_cast<std::size_t>(e - 1)];
          integrate_experiment(task, engine, e, solutions(e), &log);
          log.finish();
        }
      } catch (const platform::Error& error) {
        failures[static_cast<std::size_t>(e - 1)] = error.what();
        record_failure(e);
        logs[static_cast<std::size_t>(e - 1)].finish();
      } catch (...) {
        errors[static_cast<std::size_t>(e - 1)] = std::current_exception();
        record_failure(e);
        logs[static_cast<std::size_t>(e - 1)].finish();
      }
    }
    running.fetch_sub(1, std::memory_order_release);
    events.fetch_add(1, std::memory_order_release);
    events.notify_one();
  };
  running.store(threads);

  // Shows the lines published so far, in the order of the experiments, up
  // to the first experiment not yet finished or the first failed one.
  math::Vector shown(kProgressComponents);
  int experiment = 1;
  int shown_entries = 0;
  const auto show_published = [&] {
    while (experiment <= num_exps) {
      ProgressLog& log = logs[static_cast<std::size_t>(experiment - 1)];
      const bool finished = log.finished.load(std::memory_order_acquire);
      const int published = log.published.load(std::memory_order_acquire);
      for (; shown_entries < published; ++shown_entries) {
        const ProgressEntry& entry = log.entries[static_cast<std::size_t>(shown_entries)];
        for (int i = 1; i <= entry.count; ++i) shown(i) = entry.y[static_cast<std::size_t>(i - 1)];
        show_step(entry.info, shown, entry.count);
      }
      if (!finished || experiment >= first_failed.load()) return;
      ++experiment;
      shown_entries = 0;
    }
  };
  // Part 0 (the calling thread) shows the lines, parts 1 .. threads integrate.
  auto part = [&](int p, int) {
    if (p > 0) {
      work(static_cast<std::size_t>(p));
      return;
    }
    for (;;) {
      const unsigned seen = events.load(std::memory_order_acquire);
      show_published();
      if (running.load(std::memory_order_acquire) == 0) break;
      events.wait(seen, std::memory_order_acquire);
    }
  };
  if (!platform::run_concurrently(threads + 1, part)) return false;
  show_published();

  const int failed = first_failed.load();
  if (failed <= num_exps) {
    const std::size_t q = static_cast<std::size_t>(failed - 1);
    if (errors[q] != nullptr) std::rethrow_exception(errors[q]);
    platform::fatal_error(failures[q]);
  }
  return true;
}

}  // namespace

BdfLinearSolver bdf_linear_solver(int n) {
  return n <= kBdfDenseLimit ? BdfLinearSolver::kDense : BdfLinearSolver::kSparse;
}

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
                                    int num_out_points) {
  const int n =
      model::linear_system_size(linear_system_of(system_kind), network.num_eqns, network.num_parms);
  return bdf_integrate_experiments(bdf_linear_solver(n), default_threads(n, num_exps), system_kind,
                                   network, num_exps, parameter, abs_tol, rel_tol, init_vals,
                                   num_pts, ti, time, num_out_points);
}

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
                                    int num_out_points) {
  assert(0 <= system_kind && system_kind <= kModelEquallySpaced);
  const int num_eqns = network.num_eqns;
  const int num_parms = network.num_parms;
  assert(network.reactant.size() == num_parms);
  assert(threads >= 1);
  const model::LinearSystem system = linear_system_of(system_kind);
  const int n = model::linear_system_size(system, num_eqns, num_parms);
  const OutputSchedule schedule = output_schedule(system_kind, ti, num_pts, time, num_out_points);
  Solutions solutions = sized_solutions(schedule, num_exps, n);
  const ExperimentTask task{system,    solver,  system_kind, network,   num_eqns, num_parms,
                            parameter, abs_tol, rel_tol,     init_vals, schedule};
  if (threads > 1 && num_exps > 1 &&
      integrate_in_threads(task, std::min(threads, num_exps), solutions)) {
    return solutions;
  }
  BdfEngine& engine = engine_for(engine_sets[0], system, solver, network);
  engine.set_problem(parameter, abs_tol, rel_tol, system_kind);
  for (int e = 1; e <= num_exps; ++e) integrate_experiment(task, engine, e, solutions(e), nullptr);
  return solutions;
}

}  // namespace odeverc
