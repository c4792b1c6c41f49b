// The exact method against independent truth: the Padé exponential of the
// whole augmented system built from the test right-hand sides, closed forms of
// equal-constant chains and of a three-membered cycle, and finite differences.
#include "odeverc/exact.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unsupported/Eigen/MatrixFunctions>
#include <vector>

#include "odeverc/integrate.h"
#include "odeverc/networks.h"
#include "platform/format.h"
#include "problem/problem.h"
#include "support/numeric_checks.h"
#include "support/test_support.h"

namespace {

using odeverc_test::network;

// The oracle and the method differ by rounding only; this bounds it for the
// well-conditioned networks (the measured worst case is near 1e-12).
constexpr double kOracleRelTol = 1e-10;

struct Problem {
  math::Vector k;
  math::Matrix init_vals;
  math::IntVector num_pts;
  math::Vector ti;
  math::TimeTable time;
};

odeverc::LinearNetwork linear_network_of(const math::Vector& k) {
  odeverc::LinearNetwork net;
  net.rate_matrix = odeverc_test::rate_matrix(k);
  net.coupling = odeverc_test::rate_constant_partials(math::Vector(network.species, 1.0));
  net.reactant = math::IntVector(network.reactions());
  for (int j = 1; j <= network.reactions(); ++j) {
    net.reactant(j) = network.reactant[static_cast<std::size_t>(j - 1)];
  }
  return net;
}

odeverc::Solutions run_exact(odeverc::SystemKind kind,
                             const Problem& pr,
                             odeverc::ExactPath path = odeverc::ExactPath::kAutomatic,
                             int num_out_points = 0) {
  return odeverc::integrate_exact(kind, linear_network_of(pr.k), pr.init_vals.rows(), pr.init_vals,
                                  pr.num_pts, pr.ti, pr.time, num_out_points, path);
}

// Reactions: a cycle 1 → 2 → 3 → 1, a reversible pair N-1 ⇄ N, then random
// ones; rate constants log-uniform over 6 decades (1e-3 .. 1e3).
math::Vector random_network(int species, int reactions, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> component(1, species);
  std::uniform_real_distribution<double> decade(-3.0, 3.0);
  network = {species, {}, {}};
  auto add = [](int r, int p) {
    network.reactant.push_back(r);
    network.product.push_back(p);
  };
  if (species >= 3) {
    add(1, 2);
    add(2, 3);
    add(3, 1);
  }
  if (species >= 5) {
    add(species - 1, species);
    add(species, species - 1);
  }
  while (network.reactions() < reactions) {
    const int r = component(gen);
    const int p = component(gen);
    if (r != p) add(r, p);
  }
  network.reactant.resize(static_cast<std::size_t>(reactions));
  network.product.resize(static_cast<std::size_t>(reactions));
  math::Vector k(reactions);
  for (int j = 1; j <= reactions; ++j) k(j) = std::pow(10.0, decade(gen));
  return k;
}

// Two experiments, the second starting at t = 1; the points of each are its
// initial time and ti + τ·2^m, m = 0 .. num_doublings - 1.
constexpr double kTau = 1e-4;
Problem doubling_problem(const math::Vector& k, int species, int num_doublings, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> conc(0.0, 1.0);
  Problem pr;
  pr.k = k;
  pr.init_vals = math::Matrix(2, species);
  for (int e = 1; e <= 2; ++e) {
    for (int i = 1; i <= species; ++i) pr.init_vals(e, i) = conc(gen);
  }
  pr.ti = {0.0, 1.0};
  pr.num_pts = {num_doublings + 1, num_doublings + 1};
  pr.time = math::TimeTable(2);
  for (int e = 1; e <= 2; ++e) {
    pr.time(e) = math::Vector(num_doublings + 1);
    pr.time(e)(1) = pr.ti(e);
    for (int m = 0; m < num_doublings; ++m)
      pr.time(e)(m + 2) = pr.ti(e) + kTau * std::ldexp(1.0, m);
  }
  return pr;
}

// The whole extended system z' = M·z of a kind as the test right-hand side
// defines it (it is linear in z): column c of M is rhs(e_c).
Eigen::MatrixXd system_matrix(odeverc::SystemKind kind, const math::Vector& k) {
  const int big_n = network.species;
  const int p = network.reactions();
  const int n = kind == odeverc::kVariationalSystem ? big_n * (p + 1) : big_n * (p + 2);
  Eigen::MatrixXd m(n, n);
  for (int c = 1; c <= n; ++c) {
    math::Vector unit(n);
    unit(c) = 1.0;
    const math::Vector f =
        kind == odeverc::kVariationalSystem
            ? odeverc_test::sensitivity_rhs(odeverc_test::kUnusedNetwork, n, 0.0, unit, k, {})
            : odeverc_test::quasilinear_rhs(odeverc_test::kUnusedNetwork, n, 0.0, unit, k, {});
    for (int i = 1; i <= n; ++i) m(i - 1, c - 1) = f(i);
  }
  return m;
}

// Worst blockwise relative error (x, p, each s_j or H_j, each relative to the
// largest entry of that block over the points) of each of `runs` against
// exp(M·(t − ti))·z0, the oracle formed on the subsystem of x (and p)
// and the blocks of `chunk_size` reactions at a time: M is block lower
// triangular, so each such subsystem is closed (checked) and exact.
std::vector<double> oracle_errors(odeverc::SystemKind kind,
                                  const Problem& pr,
                                  const std::vector<odeverc::Solutions>& runs,
                                  int chunk_size) {
  const int big_n = network.species;
  const int p = network.reactions();
  const Eigen::MatrixXd m = system_matrix(kind, pr.k);
  const int head = kind == odeverc::kVariationalSystem ? big_n : 2 * big_n;
  auto block_entry = [&](int i, int j) {
    return kind == odeverc::kVariationalSystem ? model::sens_index(i, j, big_n, p)
                                               : model::homog_index(i, j, big_n, p);
  };
  std::vector<double> worst(runs.size(), 0.0);
  for (int first = 1; first <= p; first += chunk_size) {
    const int last = std::min(p, first + chunk_size - 1);
    std::vector<int> index;  // 1-based entries of the full state in the subsystem
    for (int i = 1; i <= head; ++i) index.push_back(i);
    for (int j = first; j <= last; ++j) {
      for (int i = 1; i <= big_n; ++i) index.push_back(block_entry(i, j));
    }
    const int ns = static_cast<int>(index.size());
    std::vector<bool> inside(static_cast<std::size_t>(m.cols()), false);
    for (const int i : index) inside[static_cast<std::size_t>(i - 1)] = true;
    Eigen::MatrixXd sub(ns, ns);
    for (int a = 0; a < ns; ++a) {
      for (int c = 0; c < m.cols(); ++c) {
        if (!inside[static_cast<std::size_t>(c)]) {
          EXPECT_EQ(m(index[a] - 1, c), 0.0) << "subsystem not closed at row " << index[a];
        }
      }
      for (int b = 0; b < ns; ++b) sub(a, b) = m(index[a] - 1, index[b] - 1);
    }
    for (int e = 1; e <= 2; ++e) {
      Eigen::VectorXd z0 = Eigen::VectorXd::Zero(ns);
      for (int i = 1; i <= big_n; ++i) z0(i - 1) = pr.init_vals(e, i);
      if (kind == odeverc::kQuasilinearizationSystem) {
        for (int i = 1; i <= big_n; ++i) z0(big_n + i - 1) = pr.init_vals(e, i);
      }
      // Column q: the oracle at point q (exp(M·τ·2^m) by repeated squaring).
      const int num_points = pr.num_pts(e);
      Eigen::MatrixXd oracle(ns, num_points);
      oracle.col(0) = z0;
      Eigen::MatrixXd step = (sub * kTau).exp();
      for (int q = 1; q < num_points; ++q) {
        oracle.col(q) = step * z0;
        step = step * step;
      }
      // Per block (x, p, each s_j): the largest difference over the points
      // relative to the largest oracle entry of that block over the points.
      for (int part = 0; part * big_n < ns; ++part) {
        const auto block = oracle.middleRows(part * big_n, big_n);
        const double scale = block.cwiseAbs().maxCoeff();
        for (std::size_t r = 0; r < runs.size(); ++r) {
          double diff = 0.0;
          for (int q = 0; q < num_points; ++q) {
            for (int i = 0; i < big_n; ++i) {
              const int entry = index[static_cast<std::size_t>(part * big_n + i)];
              diff = std::fmax(diff, std::fabs(runs[r](e)(q + 1, entry) - block(i, q)));
            }
          }
          worst[r] = std::fmax(worst[r], scale == 0.0 ? diff : diff / scale);
        }
      }
    }
  }
  return worst;
}

struct RandomCase {
  int species;
  int reactions;
  unsigned seed;
  int chunk;  // reactions per oracle subsystem
  bool slow;  // only in optimised builds (the oracle's exponentials are large)
};

const RandomCase kRandomCases[] = {
    {3, 4, 1, 4, false},   {4, 6, 2, 6, false},  {6, 10, 3, 10, false}, {8, 12, 4, 12, false},
    {12, 20, 5, 10, true}, {20, 40, 6, 8, true}, {30, 60, 7, 6, true},
};

bool optimised_build() {
#ifdef NDEBUG
  return true;
#else
  return false;
#endif
}

TEST(ExactMethod, RandomNetworksMatchTheExponentialOfTheWholeAugmentedSystem) {
  for (const RandomCase& c : kRandomCases) {
    if (c.slow && !optimised_build()) continue;
    SCOPED_TRACE(testing::Message() << "N=" << c.species << " P=" << c.reactions);
    const math::Vector k = random_network(c.species, c.reactions, c.seed);
    const Problem pr = doubling_problem(k, c.species, 17, c.seed);
    for (const odeverc::SystemKind kind :
         {odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
      SCOPED_TRACE(kind);
      EXPECT_FALSE(odeverc::exact_conditioning(odeverc_test::rate_matrix(k)).fallback);
      const std::vector<double> errors = oracle_errors(
          kind, pr, {run_exact(kind, pr), run_exact(kind, pr, odeverc::ExactPath::kExponential)},
          c.chunk);
      const double eigen_error = errors[0];
      const double exponential_error = errors[1];
      EXPECT_LT(eigen_error, kOracleRelTol);
      EXPECT_LT(exponential_error, kOracleRelTol);
      RecordProperty(
          "N" + std::to_string(c.species) + "_kind" + std::to_string(kind),
          platform::strprintf("eigen %.2g, exponential %.2g", eigen_error, exponential_error));
    }
  }
}

// The model system and the equally spaced output: the states alone, the first
// N entries of the variational rows, at the repeated-sum times.
TEST(ExactMethod, ModelSystemRowsAreTheStatesOfTheVariationalRows) {
  const math::Vector k = random_network(6, 10, 11);
  const Problem pr = doubling_problem(k, 6, 10, 11);
  const odeverc::Solutions states = run_exact(odeverc::kModelSystem, pr);
  const odeverc::Solutions full = run_exact(odeverc::kVariationalSystem, pr);
  for (int e = 1; e <= 2; ++e) {
    ASSERT_EQ(states(e).cols(), 6);
    for (int point = 1; point <= pr.num_pts(e); ++point) {
      for (int i = 1; i <= 6; ++i) EXPECT_EQ(states(e)(point, i), full(e)(point, i));
    }
  }
  // Equally spaced: 5 points from ti to the last time, compared with the
  // model system at those same (repeated-sum) times.
  const odeverc::Solutions spaced =
      run_exact(odeverc::kModelEquallySpaced, pr, odeverc::ExactPath::kAutomatic, 5);
  for (int e = 1; e <= 2; ++e) {
    Problem at = pr;
    const double delta = (pr.time(e)(pr.num_pts(e)) - pr.ti(e)) / 5;
    at.num_pts = {5, 5};
    double t = pr.ti(e);
    at.time(e) = math::Vector(5);
    for (int q = 1; q <= 5; ++q) at.time(e)(q) = t = t + delta;
    const odeverc::Solutions direct = run_exact(odeverc::kModelSystem, at);
    ASSERT_EQ(spaced(e).rows(), 5);
    for (int q = 1; q <= 5; ++q) {
      EXPECT_LT(odeverc_test::max_difference(spaced(e).row_vector(q), direct(e).row_vector(q), 6),
                1e-14);
    }
  }
}

}  // namespace

namespace {

// A chain 1 → 2 → … → N with k_j = 1 + (j − 1)·δ: a Jordan block for δ = 0.
math::Vector chain(int species, double delta) {
  network = {species, {}, {}};
  math::Vector k(species - 1);
  for (int j = 1; j < species; ++j) {
    network.reactant.push_back(j);
    network.product.push_back(j + 1);
    k(j) = 1.0 + (j - 1) * delta;
  }
  return k;
}

// The measurement behind kMaxEigenvectorCondition: on chains that approach a
// Jordan block, the eigen path's error grows like ε·cond(V); wherever cond(V)
// is below the threshold it is within the oracle tolerance, and the automatic
// choice is within it everywhere (through the fallback where needed).
TEST(ExactMethod, FallbackThresholdKeepsNearlyDefectiveChainsExact) {
  const double deltas[] = {1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-9, 1e-12, 0.0};
  for (const int species : {3, 4, 6, 10}) {
    for (const double delta : deltas) {
      SCOPED_TRACE(testing::Message() << "N=" << species << " delta=" << delta);
      const math::Vector k = chain(species, delta);
      const Problem pr = doubling_problem(k, species, 17, 5);
      const odeverc::ExactConditioning c =
          odeverc::exact_conditioning(odeverc_test::rate_matrix(k));
      double eigen_error = -1.0;
      for (const odeverc::SystemKind kind :
           {odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
        const int chunk = network.reactions();
        // The eigen path needs a decomposition (cond is infinite without one).
        std::vector<odeverc::Solutions> runs{run_exact(kind, pr)};
        if (std::isfinite(c.cond)) runs.push_back(run_exact(kind, pr, odeverc::ExactPath::kEigen));
        const std::vector<double> errors = oracle_errors(kind, pr, runs, chunk);
        EXPECT_LT(errors[0], kOracleRelTol);
        if (errors.size() > 1) eigen_error = std::fmax(eigen_error, errors[1]);
      }
      if (!c.fallback) {
        EXPECT_LT(eigen_error, kOracleRelTol) << "cond " << c.cond;
      }
      if (delta <= 1e-9) {
        EXPECT_TRUE(c.fallback) << "cond " << c.cond;
      }
      if (std::getenv("EXACT_TEST_VERBOSE") != nullptr) {
        std::printf("N=%d delta=%g cond=%.3g gap=%.3g eigen_error=%.3g fallback=%d\n", species,
                    delta, c.cond, c.min_relative_gap, eigen_error, c.fallback ? 1 : 0);
      }
    }
  }
}

}  // namespace

namespace {

// The model routines in the places of the eight handles (the method reads the
// network through pdYdtpY_statements and pdYdtpk_statements).
class ExactDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { model::look_up_handles(); }
  void TearDown() override { model_network() = problem::Network{}; }

  static problem::Network& model_network() {
    static problem::Network current;
    return current;
  }

  static void use_network(int num_eqns,
                          const math::IntVector& reactant,
                          const math::IntVector& product) {
    model_network() = problem::Network{};
    model_network().num_eqns = num_eqns;
    model_network().num_parms = reactant.size();
    model_network().reactant = reactant;
    model_network().product = product;
  }

  static odeverc::Solutions integrate(odeverc::SystemKind kind,
                                      const math::Vector& k,
                                      const Problem& pr,
                                      int num_out_points = 0) {
    problem::Experiments experiments;
    experiments.num_exps = pr.init_vals.rows();
    experiments.init_vals = pr.init_vals;
    experiments.num_pts = pr.num_pts;
    experiments.ti = pr.ti;
    experiments.time = pr.time;
    problem::Settings settings;
    settings.h_init = 0.1;
    settings.abs_tol = 1e-8;
    settings.rel_tol = 1e-6;
    const odeverc::Integration how{problem::Method::exact, kind, odeverc::Controls::kEmpty,
                                   num_out_points};
    return odeverc::integrate_experiments(how, model::handles, model_network(), experiments,
                                          settings, k, {});
  }
};

// A reaction whose reactant is its product changes nothing (b_j = 0).
TEST_F(ExactDriverTest, NetworkIsReadThroughTheDerivativeRoutines) {
  use_network(3, {1, 2, 3, 2}, {2, 3, 1, 2});
  const math::Vector k{0.5, 2.0, 3.0, 7.0};
  const odeverc::LinearNetwork net =
      odeverc::linear_network(model::handles.pdYdtpY_statements, model::handles.pdYdtpk_statements,
                              model::handles.sys_dervs_calc, model_network(), k);
  EXPECT_EQ(net.rate_matrix, (math::Matrix{{-0.5, 0, 3}, {0.5, -2, 0}, {0, 2, -3}}));
  EXPECT_EQ(net.reactant, (math::IntVector{1, 2, 3, 1}));
  EXPECT_EQ(net.coupling, (math::Matrix{{-1, 0, 1, 0}, {1, -1, 0, 0}, {0, 1, -1, 0}}));
}

// DETEST C1: y1' = −y1, y_i' = y_{i−1} − y_i (i = 2..9), y10' = y9, y(0) = e_1:
// y_i = t^{i−1}/(i−1)!·e^{−t} for i ≤ 9 and y10 = 1 − Σ. All rates 1 make a
// Jordan block of order 9, so the integration takes the shifted exponentials
// (and is counted); its sensitivities are checked against the oracle by the threshold
// test above.
TEST_F(ExactDriverTest, DetestC1ChainMeetsItsClosedFormThroughTheFallback) {
  constexpr int kSpecies = 10;
  math::IntVector reactant(kSpecies - 1);
  math::IntVector product(kSpecies - 1);
  for (int j = 1; j < kSpecies; ++j) {
    reactant(j) = j;
    product(j) = j + 1;
  }
  use_network(kSpecies, reactant, product);
  const math::Vector k(kSpecies - 1, 1.0);
  Problem pr;
  pr.init_vals = math::Matrix(1, kSpecies);
  pr.init_vals(1, 1) = 1.0;
  pr.ti = {0.0};
  pr.num_pts = {6};
  pr.time = {math::Vector{0.0, 0.5, 1.0, 2.0, 5.0, 20.0}};
  const odeverc::ExactCounts before = odeverc::exact_tally.counts();
  for (const odeverc::SystemKind kind :
       {odeverc::kModelSystem, odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
    SCOPED_TRACE(kind);
    const odeverc::Solutions s = integrate(kind, k, pr);
    for (int q = 1; q <= 6; ++q) {
      const double t = pr.time(1)(q);
      double term = std::exp(-t);
      double sum = 0.0;
      for (int i = 1; i < kSpecies; ++i) {
        EXPECT_NEAR(s(1)(q, i), term, 1e-14) << "t=" << t << " i=" << i;
        sum += term;
        term = term * t / i;
      }
      EXPECT_NEAR(s(1)(q, kSpecies), 1.0 - sum, 1e-14) << "t=" << t;
    }
  }
  EXPECT_EQ(odeverc::exact_tally.integrations.load() - before.integrations, 3);
  EXPECT_EQ(odeverc::exact_tally.shifted_ill_conditioned.load() - before.shifted_ill_conditioned,
            3);
}

// The cycle 1 → 2 → 3 → 1 with k = (1, 2, 3): eigenvalues 0 and −3 ± i·√2.
// x(t) = x∞ + e^{αt}·(cos(ωt)·d0 + sin(ωt)/ω·(A − α)·d0), d0 = x(0) − x∞,
// x∞ ∝ (1/k1, 1/k2, 1/k3). Sensitivities: central differences of that form.
math::Vector cycle_solution(const math::Vector& k, double t) {
  const double s1 = k(1) + k(2) + k(3);
  const double s2 = k(1) * k(2) + k(2) * k(3) + k(3) * k(1);
  const double alpha = -s1 / 2;
  const double omega = std::sqrt(s2 - s1 * s1 / 4);
  const double inv_sum = 1 / k(1) + 1 / k(2) + 1 / k(3);
  const double xinf[3] = {1 / k(1) / inv_sum, 1 / k(2) / inv_sum, 1 / k(3) / inv_sum};
  const double d0[3] = {1 - xinf[0], -xinf[1], -xinf[2]};
  const double ad0[3] = {-k(1) * d0[0] + k(3) * d0[2], k(1) * d0[0] - k(2) * d0[1],
                         k(2) * d0[1] - k(3) * d0[2]};
  math::Vector x(3);
  for (int i = 0; i < 3; ++i) {
    x(i + 1) =
        xinf[i] + std::exp(alpha * t) * (std::cos(omega * t) * d0[i] +
                                         std::sin(omega * t) / omega * (ad0[i] - alpha * d0[i]));
  }
  return x;
}

TEST_F(ExactDriverTest, CycleMeetsItsClosedFormWithComplexEigenvalues) {
  use_network(3, {1, 2, 3}, {2, 3, 1});
  const math::Vector k{1.0, 2.0, 3.0};
  Problem pr;
  pr.init_vals = math::Matrix{{1.0, 0.0, 0.0}};
  pr.ti = {0.0};
  pr.num_pts = {5};
  pr.time = {math::Vector{0.1, 0.4, 1.0, 2.5, 6.0}};
  EXPECT_FALSE(
      odeverc::exact_conditioning(math::Matrix{{-1, 0, 3}, {1, -2, 0}, {0, 2, -3}}).fallback);
  const odeverc::Solutions s = integrate(odeverc::kVariationalSystem, k, pr);
  constexpr double kStep = 1e-5;
  for (int q = 1; q <= 5; ++q) {
    const double t = pr.time(1)(q);
    const math::Vector x = cycle_solution(k, t);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(s(1)(q, i), x(i), 1e-14) << "t=" << t;
    for (int j = 1; j <= 3; ++j) {
      math::Vector up = k;
      math::Vector down = k;
      up(j) += kStep;
      down(j) -= kStep;
      const math::Vector xu = cycle_solution(up, t);
      const math::Vector xd = cycle_solution(down, t);
      for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(s(1)(q, model::sens_index(i, j, 3, 3)), (xu(i) - xd(i)) / (2 * kStep), 1e-9)
            << "t=" << t << " S(" << i << ", " << j << ")";
      }
    }
  }
}

// A negative rate constant over a long interval overflows: the run ends with
// a message naming the experiment, the point and the time.
TEST_F(ExactDriverTest, OverflowEndsTheRunWithAMessage) {
  testing_support::ScopedTempDir dir;
  testing_support::ConsoleCapture capture;
  use_network(2, {1}, {2});
  Problem pr;
  pr.init_vals = math::Matrix{{1.0, 0.0}};
  pr.ti = {0.0};
  pr.num_pts = {2};
  pr.time = {math::Vector{1.0, 100.0}};
  EXPECT_EXIT(testing_support::exit_as_entry_point(
                  [&] { integrate(odeverc::kModelSystem, math::Vector{-10.0}, pr); }),
              ::testing::ExitedWithCode(1), "");
  const std::string message = testing_support::read_file("ratefit.err");
  EXPECT_NE(message.find("exact integration: entry 1 of the state of experiment 1 is inf at "
                         "point 2 (t=100)"),
            std::string::npos)
      << message;
}

}  // namespace

namespace {

// More distinct step lengths than the 64 MiB of cached step matrices hold
// (9019 for N = 30): the last lengths share slots with the first ones, and the
// second experiment, on the same times, finds them overwritten and recomputes
// them. Network: 1 → 2 among 30 components (28 of them inert), closed form.
TEST(ExactMethod, StepLengthsBeyondTheCacheAreRecomputed) {
  constexpr int kSpecies = 30;
  constexpr int kPoints = 9100;
  network = {kSpecies, {1}, {2}};
  Problem pr;
  pr.k = {3.0};
  pr.init_vals = math::Matrix(2, kSpecies);
  pr.init_vals(1, 1) = 1.0;
  pr.init_vals(2, 1) = 0.5;
  pr.init_vals(2, 2) = 0.25;
  pr.ti = {0.0, 0.0};
  pr.num_pts = {kPoints, kPoints};
  math::Vector times(kPoints);
  double t = 0.0;
  for (int q = 1; q <= kPoints; ++q) times(q) = t = t + 1e-4 * (1.0 + q * 1e-5);
  pr.time = {times, times};
  const odeverc::Solutions s = run_exact(odeverc::kVariationalSystem, pr);
  for (int e = 1; e <= 2; ++e) {
    const double a = pr.init_vals(e, 1);
    const double b = pr.init_vals(e, 2);
    for (int q = 1; q <= kPoints; q += 7) {
      const double tq = times(q);
      const double decay = a * std::exp(-3.0 * tq);
      ASSERT_NEAR(s(e)(q, 1), decay, 1e-14) << "e=" << e << " q=" << q;
      ASSERT_NEAR(s(e)(q, 2), b + (a - decay), 1e-14) << "e=" << e << " q=" << q;
      ASSERT_NEAR(s(e)(q, model::sens_index(1, 1, kSpecies, 1)), -tq * decay, 1e-14);
      ASSERT_NEAR(s(e)(q, model::sens_index(2, 1, kSpecies, 1)), tq * decay, 1e-14);
    }
  }
}

// Several starts and the profile limits integrate in threads at once; the
// tally of the results file must count every integration of every thread.
TEST(ExactMethod, TallyCountsIntegrationsOfConcurrentThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  network = {2, {1}, {2}};
  Problem pr;
  pr.k = {1.5};
  pr.init_vals = math::Matrix(1, 2);
  pr.init_vals(1, 1) = 1.0;
  pr.ti = {0.0};
  pr.num_pts = {2};
  pr.time = {math::Vector{0.5, 1.0}};
  const odeverc::ExactCounts before = odeverc::exact_tally.counts();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pr] {
      for (int i = 0; i < kEach; ++i) run_exact(odeverc::kModelSystem, pr);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(odeverc::exact_tally.integrations.load() - before.integrations, kThreads * kEach);
  EXPECT_EQ(odeverc::exact_tally.fallbacks.load() - before.fallbacks, 0);
}

// A random network whose reactions all go from a lower-numbered component to
// a higher one: no cycle, so every eigenvalue is real (the decay rates of
// the components, distinct).
math::Vector acyclic_network(int species, int reactions, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> component(1, species);
  std::uniform_real_distribution<double> decade(-3.0, 3.0);
  network = {species, {}, {}};
  // A chain through every component (each but the last decays: one zero
  // eigenvalue), then random reactions forward.
  for (int i = 1; i < species && network.reactions() < reactions; ++i) {
    network.reactant.push_back(i);
    network.product.push_back(i + 1);
  }
  while (network.reactions() < reactions) {
    const int r = component(gen);
    const int p = component(gen);
    if (r == p) continue;
    network.reactant.push_back(std::min(r, p));
    network.product.push_back(std::max(r, p));
  }
  math::Vector k(reactions);
  for (int j = 1; j <= reactions; ++j) k(j) = std::pow(10.0, decade(gen));
  return k;
}

// A problem large enough for its experiments to be shared among threads:
// `exps` experiments of `points` points each on a random network (with
// cycles, or without).
Problem threaded_problem(
    int species, int reactions, int exps, int points, unsigned seed, bool cyclic = true) {
  Problem pr;
  pr.k =
      cyclic ? random_network(species, reactions, seed) : acyclic_network(species, reactions, seed);
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> conc(0.0, 1.0);
  pr.init_vals = math::Matrix(exps, species);
  pr.ti = math::Vector(exps);
  pr.num_pts = math::IntVector(exps, points);
  pr.time = math::TimeTable(exps);
  for (int e = 1; e <= exps; ++e) {
    for (int i = 1; i <= species; ++i) pr.init_vals(e, i) = conc(gen);
    pr.time(e) = math::Vector(points);
    for (int q = 1; q <= points; ++q) pr.time(e)(q) = 0.01 * q * (1.0 + 0.1 * e);
  }
  return pr;
}

TEST(ExactMethod, ExperimentsSharedAmongThreadsGiveTheSameBits) {
  // N = 20, P = 40, 6 experiments of 25 points: the variational state has 820
  // entries, 150 steps, well past the size that takes threads; complex
  // eigenvalues (a cycle) and real ones.
  for (const bool cyclic : {true, false}) {
    SCOPED_TRACE(cyclic ? "cyclic" : "acyclic");
    const Problem pr = threaded_problem(20, 40, 6, 25, 11, cyclic);
    const odeverc::LinearNetwork net = linear_network_of(pr.k);
    for (const odeverc::SystemKind kind :
         {odeverc::kModelSystem, odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
      SCOPED_TRACE(kind);
      const odeverc::Solutions one =
          odeverc::integrate_exact(kind, net, 6, pr.init_vals, pr.num_pts, pr.ti, pr.time, 0,
                                   odeverc::ExactPath::kAutomatic, 1);
      for (const int threads : {2, 3, 6, 16}) {
        SCOPED_TRACE(threads);
        const odeverc::Solutions shared =
            odeverc::integrate_exact(kind, net, 6, pr.init_vals, pr.num_pts, pr.ti, pr.time, 0,
                                     odeverc::ExactPath::kAutomatic, threads);
        for (int e = 1; e <= 6; ++e) testing_support::expect_same_bits(shared(e), one(e), "state");
      }
    }
  }
}

TEST(ExactMethod, FirstFailingExperimentIsReportedWhenThreadsShareThem) {
  // 1 → 2 with a negative rate constant among 30 components: the states
  // overflow where the time is long enough, in experiments 3 and 5 only.
  testing_support::ScopedTempDir dir;
  testing_support::ConsoleCapture capture;
  constexpr int kSpecies = 30;
  constexpr int kPoints = 150;
  network = {kSpecies, {1}, {2}};
  Problem pr;
  pr.k = {-10.0};
  pr.init_vals = math::Matrix(6, kSpecies);
  pr.ti = math::Vector(6);
  pr.num_pts = math::IntVector(6, kPoints);
  pr.time = math::TimeTable(6);
  for (int e = 1; e <= 6; ++e) {
    pr.init_vals(e, 1) = 1.0;
    const double end = e == 3 || e == 5 ? 100.0 : 1.0;
    pr.time(e) = math::Vector(kPoints);
    for (int q = 1; q <= kPoints; ++q) pr.time(e)(q) = end * q / kPoints;
  }
  // The message of one thread, which stops at the first failure, and of four.
  std::string messages[2];
  for (const int threads : {1, 4}) {
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] {
                  odeverc::integrate_exact(odeverc::kVariationalSystem, linear_network_of(pr.k), 6,
                                           pr.init_vals, pr.num_pts, pr.ti, pr.time, 0,
                                           odeverc::ExactPath::kAutomatic, threads);
                }),
                ::testing::ExitedWithCode(1), "");
    messages[threads == 1 ? 0 : 1] = testing_support::read_file("ratefit.err");
  }
  EXPECT_NE(messages[0].find("of the state of experiment 3 is"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], messages[0]);
}

}  // namespace
