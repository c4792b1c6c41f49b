// The exact method's shifted exponentials on wide-span chains and cycles
// against a long-double oracle: the series of the shifted network in short
// substeps, summed on the state with the sensitivities split into their
// non-negative parts (no squaring, no Eigen). Every concentration must be
// accurate relative to itself, every sensitivity relative to the sum of its
// parts; the eigen path, accurate only relative to the largest value, is
// shown to fail the same bound.
#include "odeverc/nonnegative.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "math/state_layout.h"
#include "odeverc/exact.h"
#include "odeverc/networks.h"
#include "support/numeric_checks.h"

namespace {

using odeverc_test::network;
using Real = long double;

// x, and per reaction j the parts s⁺_j, s⁻_j of ∂x/∂k_j (s = s⁺ − s⁻), and
// p⁺, p⁻ of the quasilinearization's particular solution (p = p⁺ − p⁻).
struct OracleState {
  std::vector<Real> x;
  std::vector<std::vector<Real>> sp;
  std::vector<std::vector<Real>> sm;
  std::vector<Real> pp;
  std::vector<Real> pm;
};

// The state's vectors side by side: x, p⁺, p⁻, then s⁺_j, s⁻_j of each j.
std::vector<Real> flat_of(const OracleState& z) {
  std::vector<Real> f(z.x);
  f.insert(f.end(), z.pp.begin(), z.pp.end());
  f.insert(f.end(), z.pm.begin(), z.pm.end());
  for (std::size_t j = 0; j < z.sp.size(); ++j) {
    f.insert(f.end(), z.sp[j].begin(), z.sp[j].end());
    f.insert(f.end(), z.sm[j].begin(), z.sm[j].end());
  }
  return f;
}

void unflatten(const std::vector<Real>& f, OracleState& z) {
  const std::size_t n = z.x.size();
  auto block = [&](std::size_t b, std::vector<Real>& v) {
    std::copy(f.begin() + static_cast<std::ptrdiff_t>(b * n),
              f.begin() + static_cast<std::ptrdiff_t>((b + 1) * n), v.begin());
  };
  block(0, z.x);
  block(1, z.pp);
  block(2, z.pm);
  for (std::size_t j = 0; j < z.sp.size(); ++j) {
    block(3 + 2 * j, z.sp[j]);
    block(4 + 2 * j, z.sm[j]);
  }
}

// z ← exp(𝒜·Δ)·z by e^{−s·h}·Σ (ℬ·h)^m/m! in substeps of s·h ≤ 2, ℬ the
// shifted (non-negative) system: B·v = (s − d)∘v + inflows, the couplings
// s⁺_j += e_p·x_r, s⁻_j += e_r·x_r, p⁺ += d∘x, p⁻ += inflows of x.
void oracle_advance(const math::Vector& k, Real delta, OracleState& z) {
  const int n = network.species;
  const int p = network.reactions();
  const auto un = static_cast<std::size_t>(n);
  std::vector<Real> d(un, 0.0L);
  for (int j = 0; j < p; ++j) d[static_cast<std::size_t>(network.reactant[j] - 1)] += k(j + 1);
  const Real s = *std::max_element(d.begin(), d.end());
  const long steps = std::max(1L, static_cast<long>(std::ceil(0.5L * s * delta)));
  const Real h = delta / static_cast<Real>(steps);
  const std::size_t blocks = 3 + 2 * static_cast<std::size_t>(p);
  std::vector<Real> state = flat_of(z);
  std::vector<Real> term(state.size());
  std::vector<Real> next(state.size());
  std::vector<Real> sum(state.size());
  for (long step = 0; step < steps; ++step) {
    term = state;
    sum = state;
    for (int m = 1; m <= 300; ++m) {
      for (std::size_t b = 0; b < blocks; ++b) {
        const Real* v = &term[b * un];
        Real* out = &next[b * un];
        for (std::size_t i = 0; i < un; ++i) out[i] = (s - d[i]) * v[i];
        for (int j = 0; j < p; ++j) {
          out[network.product[j] - 1] += k(j + 1) * v[network.reactant[j] - 1];
        }
      }
      for (std::size_t i = 0; i < un; ++i) next[un + i] += d[i] * term[i];
      for (int j = 0; j < p; ++j) {
        const auto r = static_cast<std::size_t>(network.reactant[j] - 1);
        const auto q = static_cast<std::size_t>(network.product[j] - 1);
        const auto uj = static_cast<std::size_t>(j);
        next[2 * un + q] += k(j + 1) * term[r];
        next[(3 + 2 * uj) * un + q] += term[r];
        next[(4 + 2 * uj) * un + r] += term[r];
      }
      bool done = true;
      for (std::size_t i = 0; i < next.size(); ++i) {
        term[i] = next[i] * (h / m);
        sum[i] += term[i];
        done = done && (term[i] <= 1e-22L * sum[i] || term[i] < 1e-4000L);
      }
      if (done) break;
    }
    const Real scale = std::exp(-s * h);
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = scale * sum[i];
  }
  unflatten(state, z);
}

math::Vector vector_of(const std::vector<double>& v) {
  math::Vector out(static_cast<int>(v.size()));
  for (int i = 1; i <= out.size(); ++i) out(i) = v[static_cast<std::size_t>(i - 1)];
  return out;
}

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

struct WideCase {
  const char* name;
  odeverc_test::Network net;
  std::vector<double> k;
  std::vector<double> times;
};

std::vector<double> log_times(int first, int last) {
  std::vector<double> t;
  for (int j = first; j <= last; ++j) t.push_back(std::pow(10.0, j / 3.0));
  return t;
}

// The largest errors of one path against the oracle: of the concentrations
// relative to themselves, of the sensitivities and of the particular
// solution relative to the sums of their parts.
struct Errors {
  double x = 0.0;
  double s = 0.0;
  double p = 0.0;
};

// The oracle's states at the case's times, from x(0) = e_1.
std::vector<OracleState> compute_oracle_states(const WideCase& c) {
  network = c.net;
  const auto n = static_cast<std::size_t>(network.species);
  OracleState z;
  z.x.assign(n, 0.0L);
  z.x[0] = 1.0L;
  z.pp = z.x;
  z.pm.assign(n, 0.0L);
  z.sp.assign(static_cast<std::size_t>(network.reactions()), std::vector<Real>(n, 0.0L));
  z.sm = z.sp;
  std::vector<OracleState> states;
  Real t = 0.0L;
  for (const double time : c.times) {
    oracle_advance(vector_of(c.k), static_cast<Real>(time) - t, z);
    t = time;
    states.push_back(z);
  }
  return states;
}

// The same, computed once per case (the stiff chains take 10^5 substeps).
const std::vector<OracleState>& oracle_states(const WideCase& c) {
  static std::vector<std::pair<const WideCase*, std::vector<OracleState>>> cache;
  for (const auto& [key, states] : cache) {
    if (key == &c) return states;
  }
  cache.emplace_back(&c, compute_oracle_states(c));
  return cache.back().second;
}

Errors errors_of(const WideCase& c,
                 const std::vector<OracleState>& oracle,
                 odeverc::ExactPath path) {
  network = c.net;
  const int n = network.species;
  const int p = network.reactions();
  const math::Vector k = vector_of(c.k);
  const int points = static_cast<int>(c.times.size());
  math::Matrix init_vals(1, n);
  init_vals(1, 1) = 1.0;
  const math::IntVector num_pts{points};
  const math::Vector ti{0.0};
  math::TimeTable time(1);
  time(1) = vector_of(c.times);
  const odeverc::LinearNetwork net = linear_network_of(k);
  const odeverc::Solutions sens = odeverc::integrate_exact(odeverc::kVariationalSystem, net, 1,
                                                           init_vals, num_pts, ti, time, 0, path);
  const odeverc::Solutions quasi = odeverc::integrate_exact(
      odeverc::kQuasilinearizationSystem, net, 1, init_vals, num_pts, ti, time, 0, path);
  Errors worst;
  for (int q = 1; q <= points; ++q) {
    const OracleState& z = oracle[static_cast<std::size_t>(q - 1)];
    for (int i = 1; i <= n; ++i) {
      const Real x = z.x[i - 1];
      if (x < 1e-290L) continue;  // no double holds it relative to itself
      worst.x = std::max(worst.x, static_cast<double>(std::fabs(sens(1)(q, i) - x) / x));
      const Real pscale = z.pp[i - 1] + z.pm[i - 1];
      const Real pv = z.pp[i - 1] - z.pm[i - 1];
      worst.p = std::max(
          worst.p,
          static_cast<double>(std::fabs(quasi(1)(q, math::particular_index(i, n)) - pv) / pscale));
      for (int j = 1; j <= p; ++j) {
        const Real scale = z.sp[j - 1][i - 1] + z.sm[j - 1][i - 1];
        if (scale < 1e-290L) continue;
        const Real sv = z.sp[j - 1][i - 1] - z.sm[j - 1][i - 1];
        worst.s = std::max(
            worst.s,
            static_cast<double>(std::fabs(sens(1)(q, math::sens_index(i, j, n, p)) - sv) / scale));
        worst.s = std::max(worst.s,
                           static_cast<double>(
                               std::fabs(quasi(1)(q, math::homog_index(i, j, n, p)) - sv) / scale));
      }
    }
  }
  return worst;
}

// The measured worst case is some 1e-12 (2^j·ε of the squarings, the
// substeps' sums); the bound leaves room for other processors' libm.
constexpr double kRelativeBound = 1e-9;

const std::vector<WideCase>& wide_cases() {
  static const std::vector<WideCase> cases = {
      {"chain 1-2-3, k 1e4 1", {3, {1, 2}, {2, 3}}, {1e4, 1.0}, log_times(-15, 3)},
      {"chain 1-2-3-4, k 1e4 1 1e-4",
       {4, {1, 2, 3}, {2, 3, 4}},
       {1e4, 1.0, 1e-4},
       log_times(-15, 0)},
      {"chain of 6 alternating 1e3 1e-2",
       {6, {1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}},
       {1e3, 1e-2, 1e3, 1e-2, 1e3},
       log_times(-9, 3)},
      {"cycle 1-2-3-1, k 1e3 1 1e-2",
       {3, {1, 2, 3}, {2, 3, 1}},
       {1e3, 1.0, 1e-2},
       log_times(-9, 3)},
      {"reversible 1=2 then 3, k 1e4 1e-2 1",
       {3, {1, 2, 2}, {2, 1, 3}},
       {1e4, 1e-2, 1.0},
       log_times(-12, 3)},
      {"equal constants 1-2-3-4 (a Jordan block)",
       {4, {1, 2, 3}, {2, 3, 4}},
       {1e3, 1e3, 1e3},
       log_times(-9, 0)},
  };
  return cases;
}

TEST(ShiftedExponentials, WideSpanNetworksMeetTheOracleRelativeToEachValue) {
  for (const WideCase& c : wide_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<OracleState>& oracle = oracle_states(c);
    for (const odeverc::ExactPath path :
         {odeverc::ExactPath::kAutomatic, odeverc::ExactPath::kNonNegativeMatrix,
          odeverc::ExactPath::kNonNegativeSeries}) {
      SCOPED_TRACE(static_cast<int>(path));
      const Errors e = errors_of(c, oracle, path);
      std::printf("%s, path %d: x %.2g, s %.2g, p %.2g\n", c.name, static_cast<int>(path), e.x, e.s,
                  e.p);
      // The automatic choice keeps the eigen path while its rounding
      // error estimate is below kMeasuredRelError of every concentration.
      const double bound = path == odeverc::ExactPath::kAutomatic ? 2.0 * odeverc::kMeasuredRelError
                                                                  : kRelativeBound;
      EXPECT_LE(e.x, bound);
      EXPECT_LE(e.s, bound);
      EXPECT_LE(e.p, bound);
    }
  }
}

// The fault the shifted exponentials mend: on the chain 1 → 2 → 3 with
// k = (1e4, 1) the eigen path's component 1 is rounding (−1e-16 where it is
// 1e-20), far outside any relative bound.
TEST(ShiftedExponentials, EigenPathLosesTheTinyValuesOfAWideChain) {
  const WideCase& c = wide_cases()[0];
  const Errors e = errors_of(c, oracle_states(c), odeverc::ExactPath::kEigen);
  EXPECT_GT(e.x, 1.0);
}

TEST(ShiftedExponentials, ExponentialOfAChainMatchesItsClosedForm) {
  // 1 → 2, k = 1e4, at Δ = 0.05: exp(AΔ) = [[e, 0], [1 − e, 1]], e = e^{−500};
  // Y for C = e_2·e_1ᵀ has one nonzero entry,
  // Y(2, 1) = ∫₀^Δ e^{A(Δ−τ)}_{22}·(e^{Aτ})_{11} dτ = (1 − e)/k.
  Eigen::MatrixXd a(2, 2);
  a << -1e4, 0.0, 1e4, 0.0;
  Eigen::MatrixXd e;
  std::vector<Eigen::MatrixXd> y;
  odeverc::NonNegativeCoupling c;
  c.b = Eigen::Vector2d(0.0, 1.0);
  c.r = 0;
  odeverc::nonnegative_exponentials(a, 0.05, {c}, e, y);
  const double tiny = std::exp(-500.0);
  EXPECT_NEAR(e(0, 0), tiny, 1e-11 * tiny);
  EXPECT_EQ(e(0, 1), 0.0);
  // After 7 squarings: 2^7·ε and a little more.
  EXPECT_NEAR(e(1, 0), 1.0 - tiny, 1e-13);
  EXPECT_NEAR(e(1, 1), 1.0, 1e-13);
  EXPECT_NEAR(y[0](1, 0), (1.0 - tiny) / 1e4, 1e-13 / 1e4);
  EXPECT_EQ(y[0](0, 0), 0.0);
}

// The series shares a step's columns among threads, each column summed by
// one thread with its own end: the same bits on 1, 2, 3 and 8 threads.
// Chain of 30 with nearly equal constants, one experiment at 60 times
// (54,000 state entries times steps, enough for threads).
TEST(ShiftedExponentials, SeriesColumnsSharedAmongThreadsGiveTheSameBits) {
  constexpr int kSpecies = 30;
  constexpr int kPoints = 60;
  network = {kSpecies, {}, {}};
  math::Vector k(kSpecies - 1);
  for (int j = 1; j < kSpecies; ++j) {
    network.reactant.push_back(j);
    network.product.push_back(j + 1);
    k(j) = 1.0 + 0.01 * j;
  }
  math::Matrix init_vals(1, kSpecies);
  init_vals(1, 1) = 1.0;
  math::TimeTable time(1);
  time(1) = math::Vector(kPoints);
  for (int q = 1; q <= kPoints; ++q) time(1)(q) = 0.5 * q;
  const odeverc::LinearNetwork net = linear_network_of(k);
  for (const odeverc::SystemKind kind :
       {odeverc::kVariationalSystem, odeverc::kQuasilinearizationSystem}) {
    SCOPED_TRACE(kind);
    auto run = [&](int threads) {
      return odeverc::integrate_exact(kind, net, 1, init_vals, math::IntVector{kPoints},
                                      math::Vector{0.0}, time, 0,
                                      odeverc::ExactPath::kNonNegativeSeries, threads);
    };
    const odeverc::Solutions one = run(1);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      testing_support::expect_same_bits(run(threads)(1), one(1), "state");
    }
  }
}

}  // namespace
