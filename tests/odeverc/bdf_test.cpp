// The BDF engine: closed forms of 1 → 2 and 1 → 2 → 3 for every system kind,
// a random stiff network against the matrix exponential of its (linear)
// extended systems, both linear solvers, a changed network, experiments
// shared out among threads, and the failures that end the run.
#include "odeverc/bdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "odeverc/driver_common.h"
#include "odeverc/integrate.h"
#include "odeverc/networks.h"
#include "platform/fatal.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"
#include "support/test_support.h"

namespace {

using odeverc::BdfLinearSolver;
using odeverc_test::network;
using testing_support::ConsoleCapture;

constexpr BdfLinearSolver kSolvers[] = {BdfLinearSolver::kDense, BdfLinearSolver::kSparse};
constexpr odeverc::SystemKind kKinds[] = {odeverc::kModelSystem, odeverc::kVariationalSystem,
                                          odeverc::kQuasilinearizationSystem,
                                          odeverc::kModelEquallySpaced};

// BDF controls the local error in an RMS norm over the whole state, so one
// component's global error can be several times the tolerance (relative to
// 1 + |y|); the largest measured here is 24 times, on the stiff network's
// quasilinearization system just after the start.
constexpr double kGlobalErrorFactor = 50.0;

const char* solver_name(BdfLinearSolver s) {
  return s == BdfLinearSolver::kDense ? "dense" : "KLU";
}

struct Experiments {
  math::Vector parameter;
  double tol = 1e-8;
  math::Matrix init_vals;
  math::IntVector num_pts;
  math::Vector ti;
  math::TimeTable time;
  int num_out_points = 0;
};

// The network the engine integrates; use_network sets it with the test
// systems of networks.h (the independent reference).
problem::Network model_network;

void use_network(int species, const std::vector<int>& reactant, const std::vector<int>& product) {
  network = {species, reactant, product};
  model_network = problem::Network{};
  model_network.num_eqns = species;
  model_network.num_parms = static_cast<int>(reactant.size());
  for (std::size_t j = 0; j < reactant.size(); ++j) {
    model_network.reactant.push_back(reactant[j]);
    model_network.product.push_back(product[j]);
  }
}

odeverc::Solutions integrate(BdfLinearSolver solver,
                             odeverc::SystemKind kind,
                             const Experiments& x,
                             int threads = 1,
                             std::string* console = nullptr) {
  ConsoleCapture capture;
  odeverc::Solutions s = odeverc::bdf_integrate_experiments(
      solver, threads, kind, model_network, x.init_vals.rows(), x.parameter, x.tol, x.tol,
      x.init_vals, x.num_pts, x.ti, x.time, x.num_out_points);
  if (console != nullptr) *console = capture.output();
  return s;
}

int system_size(odeverc::SystemKind kind) {
  const int n = network.species;
  const int p = network.reactions();
  if (kind == odeverc::kVariationalSystem) return n * (p + 1);
  if (kind == odeverc::kQuasilinearizationSystem) return n * (p + 2);
  return n;
}

// The output times of experiment e as the driver forms them.
std::vector<double> output_times(const Experiments& x, odeverc::SystemKind kind, int e) {
  std::vector<double> times;
  if (kind != odeverc::kModelEquallySpaced) {
    for (int k = 1; k <= x.num_pts(e); ++k) times.push_back(x.time(e)(k));
    return times;
  }
  const double delta = (x.time(e)(x.num_pts(e)) - x.ti(e)) / x.num_out_points;
  double t = x.ti(e);
  for (int k = 1; k <= x.num_out_points; ++k) times.push_back(t += delta);
  return times;
}

// The initial state of each kind, as the driver sets it.
math::Vector initial_state(const Experiments& x, odeverc::SystemKind kind, int e) {
  const int big_n = network.species;
  math::Vector y(system_size(kind));
  for (int i = 1; i <= big_n; ++i) y(i) = x.init_vals(e, i);
  if (kind == odeverc::kQuasilinearizationSystem) {
    for (int i = 1; i <= big_n; ++i) y(big_n + i) = x.init_vals(e, i);
  }
  return y;
}

void expect_within_tolerance(const math::Vector& actual,
                             const math::Matrix& block,
                             int k,
                             double tol) {
  for (int i = 1; i <= actual.size(); ++i) {
    EXPECT_NEAR(block(k, i), actual(i), kGlobalErrorFactor * tol * (1.0 + std::fabs(actual(i))))
        << "point " << k << ", entry " << i;
  }
}

// The full state of each kind for 1 → 2 at rate k from (a, b) after τ
// (quasilinearization: x, p = x − k·∂x/∂k, H = ∂x/∂k).
math::Vector first_order(odeverc::SystemKind kind, double k, double a, double b, double tau) {
  const double e = std::exp(-k * tau);
  const double x1 = a * e;
  const double x2 = b + a * (1 - e);
  if (kind == odeverc::kVariationalSystem) return {x1, x2, -tau * a * e, tau * a * e};
  if (kind == odeverc::kQuasilinearizationSystem) {
    return {x1,           x2,         a * e * (1 + k * tau), b + a * (1 - e * (1 + k * tau)),
            -tau * a * e, tau * a * e};
  }
  return {x1, x2};
}

class BdfTest : public ::testing::Test {
 protected:
  void TearDown() override { model_network = problem::Network{}; }
};

TEST_F(BdfTest, FirstOrderReactionMatchesItsClosedFormForEveryKindAndSolver) {
  use_network(2, {1}, {2});
  Experiments x;
  x.parameter = {0.8};
  x.init_vals = math::Matrix{{1.0, 0.0}, {2.0, 0.5}};
  x.num_pts = {3, 2};
  x.ti = {0.0, 0.5};
  x.time = {{0.0, 0.5, 1.5}, {1.0, 4.0}};  // a first point at the initial time
  x.num_out_points = 7;
  for (BdfLinearSolver solver : kSolvers) {
    for (odeverc::SystemKind kind : kKinds) {
      SCOPED_TRACE(std::string(solver_name(solver)) + ", kind " + std::to_string(kind));
      const odeverc::Solutions s = integrate(solver, kind, x);
      ASSERT_EQ(s.size(), 2);
      for (int e = 1; e <= 2; ++e) {
        const std::vector<double> times = output_times(x, kind, e);
        ASSERT_EQ(s(e).rows(), static_cast<int>(times.size()));
        for (int k = 1; k <= s(e).rows(); ++k) {
          const double tau = times[static_cast<std::size_t>(k - 1)] - x.ti(e);
          expect_within_tolerance(first_order(kind, 0.8, x.init_vals(e, 1), x.init_vals(e, 2), tau),
                                  s(e), k, x.tol);
        }
      }
    }
  }
}

TEST_F(BdfTest, ConsecutiveReactionsMatchTheirClosedForm) {
  use_network(3, {1, 2}, {2, 3});
  Experiments x;
  x.parameter = {50.0, 0.3};  // stiff: a fast first step
  x.init_vals = math::Matrix{{1.0, 0.0, 0.0}};
  x.num_pts = {6};
  x.ti = {0.0};
  x.time = {{0.01, 0.1, 1.0, 2.0, 5.0, 20.0}};
  for (BdfLinearSolver solver : kSolvers) {
    SCOPED_TRACE(solver_name(solver));
    const odeverc::Solutions s = integrate(solver, odeverc::kModelSystem, x);
    for (int k = 1; k <= 6; ++k) {
      expect_within_tolerance(odeverc_test::consecutive_solution(50.0, 0.3, 1.0, x.time(1)(k)),
                              s(1), k, x.tol);
    }
  }
}

// exp(M) by scaling and squaring with a Taylor series, in long double.
std::vector<long double> exponential(const math::Matrix& m, double t) {
  const int n = m.rows();
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const auto at = [n](int i, int j) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
  };
  long double norm = 0.0L;
  for (int j = 1; j <= n; ++j) {
    long double column = 0.0L;
    for (int i = 1; i <= n; ++i) column += std::fabs(static_cast<long double>(t * m(i, j)));
    norm = std::fmax(norm, column);
  }
  int squarings = 0;
  while (norm > 0.25L) {
    norm /= 2.0L;
    ++squarings;
  }
  std::vector<long double> b(size);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      b[at(i, j)] = std::ldexp(static_cast<long double>(t * m(i + 1, j + 1)), -squarings);
  }
  const auto multiply = [&](const std::vector<long double>& l, const std::vector<long double>& r) {
    std::vector<long double> product(size, 0.0L);
    for (int i = 0; i < n; ++i) {
      for (int q = 0; q < n; ++q) {
        const long double lq = l[at(i, q)];
        if (lq == 0.0L) continue;
        for (int j = 0; j < n; ++j) product[at(i, j)] += lq * r[at(q, j)];
      }
    }
    return product;
  };
  std::vector<long double> sum(size, 0.0L);
  std::vector<long double> term(size, 0.0L);
  for (int i = 0; i < n; ++i) sum[at(i, i)] = term[at(i, i)] = 1.0L;
  for (int order = 1; order <= 20; ++order) {
    term = multiply(term, b);
    for (std::size_t q = 0; q < size; ++q) {
      term[q] /= order;
      sum[q] += term[q];
    }
  }
  for (int s = 0; s < squarings; ++s) sum = multiply(sum, sum);
  return sum;
}

// A random network with rate constants from 0.1 to 1e4 (stiffness ratio 1e5),
// reversible pairs and a sink; its extended systems are linear, z' = M·z, with
// M taken from the independent test systems of networks.h (their difference
// quotients are exact up to rounding).
TEST_F(BdfTest, RandomStiffNetworkMatchesTheMatrixExponential) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> component(1, 6);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<int> reactant;
  std::vector<int> product;
  math::Vector k;
  for (int j = 1; j <= 9; ++j) {
    const int r = component(rng);
    int p = component(rng);
    if (p == r) p = r % 6 + 1;
    reactant.push_back(r);
    product.push_back(p);
    k.push_back(std::pow(10.0, 5.0 * uniform(rng) - 1.0));
  }
  use_network(6, reactant, product);
  Experiments x;
  x.parameter = k;
  x.init_vals = math::Matrix{{0.4, 0.0, 0.3, 0.0, 0.2, 0.1}};
  x.num_pts = {5};
  x.ti = {0.0};
  x.time = {{1e-4, 1e-2, 0.3, 1.0, 3.0}};
  x.num_out_points = 4;
  const math::Vector none;
  for (odeverc::SystemKind kind : kKinds) {
    const int n = system_size(kind);
    math::Matrix jacobian;  // row = component perturbed
    const math::Vector y0 = initial_state(x, kind, 1);
    if (kind == odeverc::kVariationalSystem) {
      jacobian = odeverc_test::difference_jacobian<odeverc_test::sensitivity_rhs>(
          odeverc_test::kUnusedNetwork, n, 0.0, y0, k, none);
    } else if (kind == odeverc::kQuasilinearizationSystem) {
      jacobian = odeverc_test::difference_jacobian<odeverc_test::quasilinear_rhs>(
          odeverc_test::kUnusedNetwork, n, 0.0, y0, k, none);
    } else {
      jacobian = odeverc_test::network_jacobian(odeverc_test::kUnusedNetwork, n, 0.0, y0, k, none);
    }
    const math::Matrix m = testing_support::transpose(jacobian);
    for (BdfLinearSolver solver : kSolvers) {
      SCOPED_TRACE(std::string(solver_name(solver)) + ", kind " + std::to_string(kind));
      const odeverc::Solutions s = integrate(solver, kind, x);
      const std::vector<double> times = output_times(x, kind, 1);
      for (int p = 1; p <= s(1).rows(); ++p) {
        const std::vector<long double> e = exponential(m, times[static_cast<std::size_t>(p - 1)]);
        math::Vector exact(n);
        for (int i = 1; i <= n; ++i) {
          long double sum = 0.0L;
          for (int j = 1; j <= n; ++j) {
            sum += e[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(j - 1)] *
                   y0(j);
          }
          exact(i) = static_cast<double>(sum);
        }
        expect_within_tolerance(exact, s(1), p, x.tol);
      }
    }
  }
}

// The engine keeps its CVODE instance between calls; a network of the same
// size but other reactions must not be integrated with the old structure.
TEST_F(BdfTest, ChangedNetworkOfTheSameSizeIsIntegratedAsItIs) {
  Experiments x;
  x.parameter = {2.0};
  x.init_vals = math::Matrix{{1.0, 0.0}};
  x.num_pts = {1};
  x.ti = {0.0};
  x.time = {{1.0}};
  use_network(2, {1}, {2});
  const odeverc::Solutions forward = integrate(BdfLinearSolver::kSparse, odeverc::kModelSystem, x);
  use_network(2, {2}, {1});
  const odeverc::Solutions backward = integrate(BdfLinearSolver::kSparse, odeverc::kModelSystem, x);
  EXPECT_NEAR(forward(1)(1, 1), std::exp(-2.0), kGlobalErrorFactor * x.tol);
  EXPECT_EQ(backward(1)(1, 1), 1.0);  // nothing reacts: component 2 is empty
  EXPECT_EQ(backward(1)(1, 2), 0.0);
}

TEST_F(BdfTest, TheDriverHandsMethodTwoToTheEngine) {
  use_network(2, {1}, {2});
  model::look_up_handles();
  const model::Handles& h = model::handles;
  const math::Vector k{0.8};
  const math::Matrix init_vals{{1.0, 0.0}};
  const math::IntVector num_pts{2};
  const math::Vector ti{0.0};
  const math::TimeTable time{{1.0, 2.0}};
  std::string console;
  odeverc::Solutions s;
  {
    ConsoleCapture capture;
    problem::Experiments experiments;
    experiments.num_exps = 1;
    experiments.init_vals = init_vals;
    experiments.num_pts = num_pts;
    experiments.ti = ti;
    experiments.time = time;
    problem::Settings settings;
    settings.h_init = 0.01;
    settings.abs_tol = 1e-8;
    settings.rel_tol = 1e-8;
    const odeverc::Integration how{problem::Method::bdf, odeverc::kModelSystem};
    s = odeverc::integrate_experiments(how, h, model_network, experiments, settings, k,
                                       math::Vector());
    console = capture.output();
  }
  EXPECT_NEAR(s(1)(2, 1), std::exp(-1.6), kGlobalErrorFactor * 1e-8);
  // One progress line per output time, in the format of the other integrators.
  ASSERT_EQ(std::count(console.begin(), console.end(), '\n'), 2) << console;
  EXPECT_EQ(console.rfind("h=", 0), 0u) << console;
  EXPECT_NE(console.find(",x=2 ,"), std::string::npos) << console;
}

// A random network of 6 components and 9 reactions (rate constants 0.1 to
// 1e3) and `count` experiments from different initial states, each with its
// own measurement times.
Experiments random_experiments(int count, double abs_tol) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> component(1, 6);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<int> reactant;
  std::vector<int> product;
  Experiments x;
  for (int j = 1; j <= 9; ++j) {
    const int r = component(rng);
    int p = component(rng);
    if (p == r) p = r % 6 + 1;
    reactant.push_back(r);
    product.push_back(p);
    x.parameter.push_back(std::pow(10.0, 4.0 * uniform(rng) - 1.0));
  }
  use_network(6, reactant, product);
  x.tol = abs_tol;
  x.init_vals = math::Matrix(count, 6);
  for (int e = 1; e <= count; ++e) {
    for (int i = 1; i <= 6; ++i) x.init_vals(e, i) = 0.1 + uniform(rng);
    x.num_pts.push_back(2 + e % 3);
    x.ti.push_back(0.1 * e);
    math::Vector times;
    double t = x.ti(e);
    for (int k = 1; k <= x.num_pts(e); ++k) times.push_back(t += 0.5 * uniform(rng));
    x.time.push_back(times);
  }
  x.num_out_points = 5;
  return x;
}

// Integration of experiments in threads is only a matter of time: the
// results, the progress lines and their order are those of one thread.
TEST_F(BdfTest, ThreadsGiveTheBitsAndProgressLinesOfOneThread) {
  const Experiments x = random_experiments(7, 1e-8);
  for (odeverc::SystemKind kind : kKinds) {
    std::string serial_console;
    const odeverc::Solutions serial =
        integrate(BdfLinearSolver::kSparse, kind, x, 1, &serial_console);
    for (int threads : {2, 3, 16}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", threads " + std::to_string(threads));
      std::string console;
      const odeverc::Solutions s = integrate(BdfLinearSolver::kSparse, kind, x, threads, &console);
      ASSERT_EQ(s.size(), serial.size());
      for (int e = 1; e <= s.size(); ++e) {
        ASSERT_EQ(s(e).rows(), serial(e).rows());
        ASSERT_EQ(s(e).cols(), serial(e).cols());
        for (int k = 1; k <= s(e).rows(); ++k) {
          for (int i = 1; i <= s(e).cols(); ++i) {
            ASSERT_EQ(s(e)(k, i), serial(e)(k, i)) << "experiment " << e << ", row " << k;
          }
        }
      }
      EXPECT_EQ(console, serial_console);
    }
  }
}

// When each experiment's lines were shown once every worker was done, a
// threaded integration of long experiments stood still on the console. The
// lines now come as the workers integrate: experiment 1 (three points) is
// shown long before experiment 2 (40,000 output times, most of the call's
// time) is done. One thread would show them so too; the lines and their
// order are still those of one thread (above).
std::vector<std::pair<int, std::chrono::steady_clock::time_point>> g_shown;
void record_line(const odeverc::StepInfo& info, const math::Vector& /*y*/, int /*count*/) {
  g_shown.emplace_back(info.experiment, std::chrono::steady_clock::now());
}

TEST_F(BdfTest, ThreadsShowEachExperimentsLinesAsItIsIntegrated) {
  Experiments x = random_experiments(2, 1e-8);
  constexpr int kLongPoints = 40000;
  math::Vector times;
  for (int k = 1; k <= kLongPoints; ++k) times.push_back(x.ti(2) + 1e-3 * k);
  x.num_pts(2) = kLongPoints;
  x.time(2) = times;
  g_shown.clear();
  odeverc::set_step_observer(record_line);
  const auto start = std::chrono::steady_clock::now();
  odeverc::bdf_integrate_experiments(BdfLinearSolver::kSparse, 2, odeverc::kVariationalSystem,
                                     model_network, 2, x.parameter, 1e-8, 1e-8, x.init_vals,
                                     x.num_pts, x.ti, x.time, 0);
  const auto end = std::chrono::steady_clock::now();
  odeverc::set_step_observer(nullptr);
  ASSERT_EQ(g_shown.size(), static_cast<std::size_t>(x.num_pts(1) + kLongPoints));
  EXPECT_EQ(g_shown[static_cast<std::size_t>(x.num_pts(1) - 1)].first, 1);
  EXPECT_EQ(g_shown.back().first, 2);
  // Experiment 1's last line came in the first half of the call, not
  // with experiment 2's after the workers were joined.
  const auto shown_at = g_shown[static_cast<std::size_t>(x.num_pts(1) - 1)].second;
  EXPECT_LT(shown_at - start, (end - start) / 2)
      << std::chrono::duration<double>(shown_at - start).count() << " s of "
      << std::chrono::duration<double>(end - start).count() << " s";
}

// Experiments 3 and 5 fail (an absolute tolerance of 0 with a component that
// is 0): with threads, as with one, the run ends with experiment 3's failure
// after the progress lines of experiments 1 and 2 alone.
TEST_F(BdfTest, ThreadsReportTheFirstFailingExperimentAsOneThreadDoes) {
  Experiments x = random_experiments(6, 0.0);
  x.init_vals(3, 2) = 0.0;
  x.init_vals(5, 4) = 0.0;
  std::string serial_message;
  std::string serial_console;
  for (int threads : {1, 2, 6}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string message;
    std::string console;
    {
      ConsoleCapture capture;
      try {
        odeverc::bdf_integrate_experiments(BdfLinearSolver::kSparse, threads, odeverc::kModelSystem,
                                           model_network, 6, x.parameter, 0.0, 1e-6, x.init_vals,
                                           x.num_pts, x.ti, x.time, 0);
      } catch (const platform::Error& error) {
        message = error.what();
      }
      console = capture.output();
    }
    EXPECT_EQ(message.rfind("BDF engine (CVODE): experiment 3, ", 0), 0u) << message;
    EXPECT_NE(message.find("CV_ILL_INPUT"), std::string::npos) << message;
    const int lines = x.num_pts(1) + x.num_pts(2);
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), lines) << console;
    if (threads == 1) {
      serial_message = message;
      serial_console = console;
    } else {
      EXPECT_EQ(message, serial_message);
      EXPECT_EQ(console, serial_console);
    }
  }
}

struct Failure {
  const char* name;
  double rate;
  double abs_tol;
  double rel_tol;
  const char* flag;
  const char* reason;
};

TEST_F(BdfTest, FailuresEndTheRunWithTheFlagAsASentence) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr Failure kFailures[] = {
      {"zero absolute tolerance with a zero component", 1.0, 0.0, 1e-6, "CV_ILL_INPUT",
       "error weight became zero"},
      {"tolerances below double precision", 1.0, 1e-30, 1e-30, "CV_TOO_MUCH_ACC",
       "more accuracy than double precision"},
      {"rate constant not a number", kNan, 1e-8, 1e-6, "RHSFUNC", "right-hand side was not finite"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    testing_support::ScopedTempDir dir;
    use_network(2, {1}, {2});
    Experiments x;
    x.parameter = {f.rate};
    x.init_vals = math::Matrix{{1.0, 0.0}, {1.0, 0.0}};
    x.num_pts = {1, 2};
    x.ti = {0.0, 0.0};
    x.time = {{0.5}, {0.5, 1.0}};
    const auto run = [&] {
      ConsoleCapture capture;
      odeverc::bdf_integrate_experiments(BdfLinearSolver::kSparse, 1, odeverc::kVariationalSystem,
                                         model_network, 2, x.parameter, f.abs_tol, f.rel_tol,
                                         x.init_vals, x.num_pts, x.ti, x.time, 0);
    };
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] { run(); }), ::testing::ExitedWithCode(1),
                "");
    const std::string message = testing_support::read_file("ratefit.err");
    EXPECT_EQ(message.rfind("BDF engine (CVODE): experiment 1, the sensitivity equations from "
                            "t=0 to t=0.5: ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(f.flag), std::string::npos) << message;
    EXPECT_NE(message.find(f.reason), std::string::npos) << message;
    EXPECT_NE(message.find("with step size h="), std::string::npos) << message;
  }
}

}  // namespace
