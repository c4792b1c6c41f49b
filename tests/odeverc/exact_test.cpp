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
#include <unsupported/Eigen/MatrixFunctions>
#include <vector>

#include "input/problem.h"
#include "odeverc/integrate.h"
#include "odeverc/networks.h"
#include "platform/format.h"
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
  input::TimeTable time;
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

odeverc::Solutions run_exact(int kind, const Problem& pr,
                             odeverc::ExactPath path = odeverc::ExactPath::kAutomatic,
                             int num_out_points = 0) {
  return odeverc::integrate_exact(kind, linear_network_of(pr.k), pr.init_vals.rows(),
                                  pr.init_vals, pr.num_pts, pr.ti, pr.time, num_out_points,
                                  path);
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
  pr.time = input::TimeTable(2);
  for (int e = 1; e <= 2; ++e) {
    pr.time(e) = math::Vector(num_doublings + 1);
    pr.time(e)(1) = pr.ti(e);
    for (int m = 0; m < num_doublings; ++m) pr.time(e)(m + 2) = pr.ti(e) + kTau * std::ldexp(1.0, m);
  }
  return pr;
}

// The whole extended system z' = M·z of a kind as the test right-hand side
// defines it (it is linear in z): column c of M is rhs(e_c).
Eigen::MatrixXd system_matrix(int kind, const math::Vector& k) {
  const int big_n = network.species;
  const int p = network.reactions();
  const int n = kind == odeverc::kVariationalSystem ? big_n * (p + 1) : big_n * (p + 2);
  Eigen::MatrixXd m(n, n);
  for (int c = 1; c <= n; ++c) {
    math::Vector unit(n);
    unit(c) = 1.0;
    const math::Vector f = kind == odeverc::kVariationalSystem
                               ? odeverc_test::sensitivity_rhs(n, 0.0, unit, k, {})
                               : odeverc_test::quasilinear_rhs(n, 0.0, unit, k, {});
    for (int i = 1; i <= n; ++i) m(i - 1, c - 1) = f(i);
  }
  return m;
}

// Worst blockwise relative error (x, p, each s_j or H_j, each relative to the
// largest entry of that block over the points) of `solutions` against
// exp(M·(t − ti))·z0, the oracle formed on the subsystem of x (and p)
// and the blocks of `chunk_size` reactions at a time: M is block lower
// triangular, so each such subsystem is closed (checked) and exact.
double oracle_error(int kind, const Problem& pr, const odeverc::Solutions& solutions,
                    int chunk_size) {
  const int big_n = network.species;
  const int p = network.reactions();
  const Eigen::MatrixXd m = system_matrix(kind, pr.k);
  const int head = kind == odeverc::kVariationalSystem ? big_n : 2 * big_n;
  auto block_entry = [&](int i, int j) {
    return kind == odeverc::kVariationalSystem ? model::sens_index(i, j, big_n, p)
                                               : model::homog_index(i, j, big_n, p);
  };
  double worst = 0.0;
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
        double diff = 0.0;
        for (int q = 0; q < num_points; ++q) {
          for (int i = 0; i < big_n; ++i) {
            const int entry = index[static_cast<std::size_t>(part * big_n + i)];
            diff = std::fmax(diff, std::fabs(solutions(e)(q + 1, entry) - block(i, q)));
          }
        }
        worst = std::fmax(worst, scale == 0.0 ? diff : diff / scale);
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
    {3, 4, 1, 4, false},   {4, 6, 2, 6, false},    {6, 10, 3, 10, false},
    {8, 12, 4, 12, false}, {12, 20, 5, 10, true},  {20, 40, 6, 8, true},
    {30, 60, 7, 6, true},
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
    for (const int kind : {odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
      SCOPED_TRACE(kind);
      EXPECT_FALSE(odeverc::exact_conditioning(odeverc_test::rate_matrix(k)).fallback);
      const double eigen_error = oracle_error(kind, pr, run_exact(kind, pr), c.chunk);
      const double exponential_error = oracle_error(
          kind, pr, run_exact(kind, pr, odeverc::ExactPath::kExponential), c.chunk);
      EXPECT_LT(eigen_error, kOracleRelTol);
      EXPECT_LT(exponential_error, kOracleRelTol);
      RecordProperty("N" + std::to_string(c.species) + "_kind" + std::to_string(kind),
                     platform::strprintf("eigen %.2g, exponential %.2g", eigen_error,
                                         exponential_error));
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
  const odeverc::Solutions spaced = run_exact(odeverc::kModelEquallySpaced, pr,
                                              odeverc::ExactPath::kAutomatic, 5);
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
