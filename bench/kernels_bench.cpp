// Google Benchmark timings of the numeric kernels beside the plain routines
// they replace (the test oracles): the three model right-hand sides, the
// three difference-quotient Jacobians, and lu_decompose / lu_solve on the
// stiff method's iteration matrix and on a dense matrix, at the sizes of the
// bench problems: the medium network (N = 8, P = 12: n = 8, 104, 112) and
// the large one (N = 20, P = 40: n = 20, 820, 840); and the normal matrix
// and right-hand side of the searches at the medium and large bench
// problems' sizes on 1 to 8 threads; the exact method's small product (the
// state rows V·ŝ of a step) beside Eigen's general product, and its
// sensitivities of long chains of nearly equal rate constants (the shifted
// series); and %g formatting by strprintf beside snprintf.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LUdcmp/lu.h"
#include "LUdcmp/plain_lu.h"
#include "estimation/normal.h"
#include "model/model.h"
#include "model/plain_kernels.h"
#include "odeverc/exact.h"
#include "odeverc/small_products.h"
#include "platform/format.h"
#include "problem/problem.h"

namespace {

// A random connected network of num_eqns components and num_parms reactions
// (k from 1 to 1e5, as in the stiff bench problems), and a state of the
// quasilinearization system's length.
struct Network {
  math::Vector k;
  math::Vector y;
  problem::Network reactions;
};

Network make_network(int num_eqns, int num_parms) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> component(1, num_eqns);
  std::uniform_real_distribution<double> exponent(0.0, 5.0);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  Network net{math::Vector(num_parms), math::Vector(num_eqns * (num_parms + 2)), {}};
  net.reactions.num_eqns = num_eqns;
  net.reactions.num_parms = num_parms;
  net.reactions.reactant = math::IntVector(num_parms);
  net.reactions.product = math::IntVector(num_parms);
  for (int j = 1; j <= num_parms; ++j) {
    const int r = j <= num_eqns - 1 ? j : component(rng);
    int p = j <= num_eqns - 1 ? j + 1 : component(rng);
    if (p == r) p = r % num_eqns + 1;
    net.reactions.reactant(j) = r;
    net.reactions.product(j) = p;
    net.k(j) = std::pow(10.0, exponent(rng));
  }
  for (int i = 1; i <= net.y.size(); ++i) net.y(i) = value(rng);
  model::look_up_handles();
  return net;
}

// Network sizes by index: 0 = medium, 1 = large.
constexpr int kEqns[] = {8, 20};
constexpr int kParms[] = {12, 40};

Network network_of(const benchmark::State& state) {
  const auto i = static_cast<std::size_t>(state.range(0));
  return make_network(kEqns[i], kParms[i]);
}

void BM_sys_dervs_calc(benchmark::State& state) {
  const Network net = network_of(state);
  const int n = net.reactions.num_eqns;
  math::Vector out;
  for (auto _ : state) {
    model::sys_dervs_calc_into(net.reactions, n, net.y, net.k, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["n"] = n;
}

void BM_sys_dervs_calc_plain(benchmark::State& state) {
  const Network net = network_of(state);
  const int n = net.reactions.num_eqns;
  for (auto _ : state)
    benchmark::DoNotOptimize(plain_kernels::sys_dervs_calc(net.reactions, n, net.y, net.k));
  state.counters["n"] = n;
}

void BM_variational(benchmark::State& state) {
  const Network net = network_of(state);
  math::Vector out;
  for (auto _ : state) {
    model::variational_derivatives_into(net.reactions, net.y, net.k, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["n"] = out.size();
}

void BM_variational_plain(benchmark::State& state) {
  const Network net = network_of(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(plain_kernels::variational_derivatives(net.reactions, net.y, net.k));
  state.counters["n"] = net.reactions.num_eqns * (net.reactions.num_parms + 1);
}

void BM_quasilinearization(benchmark::State& state) {
  const Network net = network_of(state);
  math::Vector out;
  for (auto _ : state) {
    model::quasilinearization_derivatives_into(net.reactions, net.y.size(), net.y, net.k, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["n"] = net.y.size();
}

void BM_quasilinearization_plain(benchmark::State& state) {
  const Network net = network_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plain_kernels::quasilinearization_derivatives(net.reactions, net.y.size(), net.y, net.k));
  }
  state.counters["n"] = net.y.size();
}

// The Jacobian of system s (0 rates, 1 variational, 2 quasilinearization).
int jacobian_size(int s, const Network& net) {
  const int big_n = net.reactions.num_eqns;
  const int p = net.reactions.num_parms;
  return s == 0 ? big_n : s == 1 ? big_n * (p + 1) : big_n * (p + 2);
}

math::Matrix fast_jacobian(int s, const Network& net) {
  const int n = jacobian_size(s, net);
  const math::Vector none;
  if (s == 0) return model::jacobian_systemeqns(net.reactions, n, 0.0, net.y, net.k, none);
  if (s == 1) return model::jacobian_variationaleqns(net.reactions, n, 0.0, net.y, net.k, none);
  return model::jacobian_quasilinearizationeqns(net.reactions, n, 0.0, net.y, net.k, none);
}

void BM_jacobian(benchmark::State& state) {
  const Network net = network_of(state);
  const int s = static_cast<int>(state.range(1));
  const int n = jacobian_size(s, net);
  model::Handle handles[] = {model::handles.jacobian_systemeqns,
                             model::handles.jacobian_variationaleqns,
                             model::handles.jacobian_quasilinearizationeqns};
  math::Matrix out;
  for (auto _ : state) {
    model::call_jacobian_into(handles[s], net.reactions, n, 0.0, net.y, net.k, {}, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["n"] = n;
}

void BM_jacobian_plain(benchmark::State& state) {
  const Network net = network_of(state);
  const int s = static_cast<int>(state.range(1));
  const int n = jacobian_size(s, net);
  for (auto _ : state) {
    if (s == 0) {
      benchmark::DoNotOptimize(plain_kernels::difference_quotients(
          [&](const math::Vector& v) {
            return plain_kernels::sys_dervs_calc(net.reactions, n, v, net.k);
          },
          n, n, net.y));
    } else if (s == 1) {
      benchmark::DoNotOptimize(plain_kernels::difference_quotients(
          [&](const math::Vector& v) {
            return plain_kernels::variational_derivatives(net.reactions, v, net.k);
          },
          n, n, net.y));
    } else {
      benchmark::DoNotOptimize(plain_kernels::difference_quotients(
          [&](const math::Vector& v) {
            return plain_kernels::quasilinearization_derivatives(net.reactions, n, v, net.k);
          },
          n, n, net.y));
    }
  }
  state.counters["n"] = n;
}

// The stiff method's iteration matrix I − h·γ·Jᵀ for the quasilinearization
// system (range(1) = 2) or the rates (0); range(2) = 1 fills it densely.
math::Matrix iteration_matrix(const benchmark::State& state, const Network& net) {
  const int s = static_cast<int>(state.range(1));
  const math::Matrix jac = fast_jacobian(s, net);
  const int n = jac.rows();
  math::Matrix m(n, n);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      m(i, j) = state.range(2) != 0 ? value(rng) : -1e-3 * jac(j, i);
    }
    m(i, i) = m(i, i) + (state.range(2) != 0 ? 2.0 * n : 1.0);
  }
  return m;
}

void BM_lu_decompose(benchmark::State& state) {
  const Network net = network_of(state);
  const math::Matrix m = iteration_matrix(state, net);
  const int n = m.rows();
  math::Matrix lu;
  LUdcmp::LuPattern pattern;
  for (auto _ : state) {
    LUdcmp::lu_decompose_into(n, m, lu, pattern);
    benchmark::DoNotOptimize(lu.data());
  }
  state.counters["n"] = n;
}

void BM_lu_decompose_plain(benchmark::State& state) {
  const Network net = network_of(state);
  const math::Matrix m = iteration_matrix(state, net);
  const int n = m.rows();
  for (auto _ : state) benchmark::DoNotOptimize(plain_lu::lu_decompose(n, m));
  state.counters["n"] = n;
}

void BM_lu_solve(benchmark::State& state) {
  const Network net = network_of(state);
  const math::Matrix m = iteration_matrix(state, net);
  const int n = m.rows();
  math::Matrix lu;
  LUdcmp::LuPattern pattern;
  LUdcmp::lu_decompose_into(n, m, lu, pattern);
  math::Vector b(n, 1.0);
  math::Vector x;
  for (auto _ : state) {
    LUdcmp::lu_solve_into(n, lu, pattern, b, x);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["n"] = n;
}

void BM_lu_solve_plain(benchmark::State& state) {
  const Network net = network_of(state);
  const math::Matrix m = iteration_matrix(state, net);
  const int n = m.rows();
  const math::Matrix lu = plain_lu::lu_decompose(n, m);
  const math::Vector b(n, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(plain_lu::lu_solve(n, lu, b));
  state.counters["n"] = n;
}

// The stiff method's two threaded kernels at one size and thread count, for
// the break-even size: a network of range(0) components and 2·range(0)
// reactions, its variational system (n = N·(2N + 1)), range(1) threads.
void BM_iteration_matrix_threads(benchmark::State& state) {
  const int big_n = static_cast<int>(state.range(0));
  const Network net = make_network(big_n, 2 * big_n);
  const int n = jacobian_size(1, net);
  const int threads = static_cast<int>(state.range(1));
  math::Matrix m;
  for (auto _ : state) {
    model::iteration_matrix_into(model::handles.jacobian_variationaleqns, net.reactions, n, 0.0,
                                 net.y, net.k, {}, -1e-3, m, threads);
    benchmark::DoNotOptimize(m.data());
  }
  state.counters["n"] = n;
}

// The two as a stiff step runs them: the iteration matrix on range(1)
// threads, then its decomposition (which reads the whole matrix just written).
void BM_iteration_matrix_and_lu_threads(benchmark::State& state) {
  const int big_n = static_cast<int>(state.range(0));
  const Network net = make_network(big_n, 2 * big_n);
  const int n = jacobian_size(1, net);
  const int threads = static_cast<int>(state.range(1));
  math::Matrix m;
  LUdcmp::LuPattern pattern;
  for (auto _ : state) {
    model::iteration_matrix_into(model::handles.jacobian_variationaleqns, net.reactions, n, 0.0,
                                 net.y, net.k, {}, -1e-3, m, threads);
    LUdcmp::lu_decompose_into(n, m, m, pattern);
    benchmark::DoNotOptimize(m.data());
  }
  state.counters["n"] = n;
}

void BM_lu_decompose_threads(benchmark::State& state) {
  const int big_n = static_cast<int>(state.range(0));
  const Network net = make_network(big_n, 2 * big_n);
  const int n = jacobian_size(1, net);
  const int threads = static_cast<int>(state.range(1));
  math::Matrix m;
  model::iteration_matrix_into(model::handles.jacobian_variationaleqns, net.reactions, n, 0.0,
                               net.y, net.k, {}, -1e-3, m, 1);
  if (state.range(2) != 0) {  // a dense matrix of the same size
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) m(i, j) = value(rng) + (i == j ? 2.0 * n : 0.0);
    }
  }
  math::Matrix lu;
  LUdcmp::LuPattern pattern;
  for (auto _ : state) {
    LUdcmp::lu_decompose_into(n, m, lu, pattern, threads);
    benchmark::DoNotOptimize(lu.data());
  }
  state.counters["n"] = n;
  state.counters["work_per_row"] = LUdcmp::work_per_row(n, pattern);
}

// N = 3 .. 20 (n = 21 .. 820) on 1, 2, 4 and 8 threads.
void thread_sizes(benchmark::internal::Benchmark* b) {
  for (const int big_n : {3, 4, 5, 6, 8, 10, 12, 14, 20}) {
    for (const int threads : {1, 2, 4, 8}) b->Args({big_n, threads});
  }
}
// The same, each for the iteration matrix (range(2) = 0) and a dense one (1).
void lu_thread_sizes(benchmark::internal::Benchmark* b) {
  for (const int dense : {0, 1}) {
    for (const int big_n : {3, 4, 5, 6, 8, 10, 12, 14, 20}) {
      for (const int threads : {1, 2, 4, 8}) b->Args({big_n, threads, dense});
    }
  }
}

// The normal equations' inputs of the bench problems, all components
// measured: medium (N = 8, P = 12, 4 experiments of 20 points) and large
// (N = 20, P = 40, 6 experiments of 25 points); sensitivities spread over
// 10 decades, as in a stiff network.
struct NormalInputs {
  int num_eqns;
  int num_parms;
  int num_exps;
  int num_meas;
  math::IntVector num_pts, meas_vars;
  math::MeasTable wf, factors, yexp;
  math::Solutions solutions;

  explicit NormalInputs(bool large)
      : num_eqns(large ? 20 : 8),
        num_parms(large ? 40 : 12),
        num_exps(large ? 6 : 4),
        num_meas(num_eqns),
        num_pts(num_exps, large ? 25 : 20),
        meas_vars(num_meas),
        wf(num_exps),
        factors(num_exps),
        yexp(num_exps),
        solutions(num_exps) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> exponent(-8.0, 2.0);
    std::uniform_real_distribution<double> sign(-1.0, 1.0);
    for (int l = 1; l <= num_meas; ++l) meas_vars(l) = l;
    for (int e = 1; e <= num_exps; ++e) {
      wf(e) = math::Matrix(num_pts(e), num_meas, 1.0);
      factors(e) = math::Matrix(num_pts(e), num_meas, 0.9);
      yexp(e) = math::Matrix(num_pts(e), num_meas, 0.5);
      solutions(e) = math::Matrix(num_pts(e), num_eqns * (num_parms + 1));
      for (int j = 1; j <= num_pts(e); ++j) {
        for (int i = 1; i <= solutions(e).cols(); ++i) {
          solutions(e)(j, i) = sign(rng) * std::pow(10.0, exponent(rng));
        }
      }
    }
  }
};

// Arguments: problem size (0 medium, 1 large), threads.
void BM_normal_matrix(benchmark::State& state) {
  const NormalInputs in(state.range(0) == 1);
  const int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimation::normal_matrix(
        estimation::NormalKind::newton_raphson, in.num_eqns, in.num_parms, in.num_exps, in.num_meas,
        in.num_pts, in.meas_vars, in.wf, in.factors, in.solutions, threads));
  }
}

void BM_normal_rhs(benchmark::State& state) {
  const NormalInputs in(state.range(0) == 1);
  const int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimation::normal_rhs(
        estimation::NormalKind::newton_raphson, in.num_eqns, in.num_parms, in.num_exps, in.num_meas,
        in.num_pts, in.meas_vars, in.wf, in.factors, in.yexp, in.solutions, threads));
  }
}

// Problem sizes × threads.
void normal_sizes(benchmark::internal::Benchmark* b) {
  for (int large = 0; large <= 1; ++large) {
    for (const int threads : {1, 2, 4, 8}) b->Args({large, threads});
  }
}

// The state rows of one exact step, S = V·ŝ (N × N times N × P), at the
// medium and large sizes: small_product, as the method forms them, and
// Eigen's general product, as it did.
void BM_exact_rows_small_product(benchmark::State& state) {
  const int n = kEqns[static_cast<std::size_t>(state.range(0))];
  const int p = kParms[static_cast<std::size_t>(state.range(0))];
  const Eigen::MatrixXd v = Eigen::MatrixXd::Random(n, n);
  const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> s =
      Eigen::MatrixXd::Random(n, p);
  std::vector<double> out(static_cast<std::size_t>(n * p));
  for (auto _ : state) {
    odeverc::small_product(p, n, n, s.data(), p, {v.data(), n, 1}, out.data(), p);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_exact_rows_eigen(benchmark::State& state) {
  const int n = kEqns[static_cast<std::size_t>(state.range(0))];
  const int p = kParms[static_cast<std::size_t>(state.range(0))];
  const Eigen::MatrixXd v = Eigen::MatrixXd::Random(n, n);
  const Eigen::MatrixXd s = Eigen::MatrixXd::Random(n, p);
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> out(n, p);
  for (auto _ : state) {
    out.noalias() = v * s;
    benchmark::DoNotOptimize(out.data());
  }
}

// One integration of the sensitivities of the chain 1 → … → N with
// k_j = 1.1·(1 + 0.01·j) (the eigenvectors' condition is beyond 1e16: the
// shifted series on the state), every component at 30 times up to 30, as
// bench/make-chain writes them: the work of a Newton-Raphson iteration's
// integration against N (P = N − 1).
void BM_exact_chain_sensitivities(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = n - 1;
  odeverc::LinearNetwork net;
  net.rate_matrix = math::Matrix(n, n);
  net.coupling = math::Matrix(n, p);
  net.reactant = math::IntVector(p);
  for (int j = 1; j <= p; ++j) {
    const double k = 1.1 * (1.0 + 0.01 * j);
    net.rate_matrix(j, j) = -k;
    net.rate_matrix(j + 1, j) = k;
    net.coupling(j, j) = -1.0;
    net.coupling(j + 1, j) = 1.0;
    net.reactant(j) = j;
  }
  math::Matrix init_vals(1, n);
  init_vals(1, 1) = 1.0;
  constexpr int kPoints = 30;
  math::TimeTable time(1);
  time(1) = math::Vector(kPoints);
  for (int q = 1; q <= kPoints; ++q) time(1)(q) = q;
  for (auto _ : state) {
    const odeverc::Solutions s =
        odeverc::integrate_exact(odeverc::kVariationalSystem, net, 1, init_vals,
                                 math::IntVector{kPoints}, math::Vector{0.0}, time, 0);
    benchmark::DoNotOptimize(s(1).data());
  }
}

// Values as a results file holds them (concentrations, times, constants).
std::vector<double> formatted_values() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> exponent(-8.0, 5.0);
  std::vector<double> values(1000);
  for (double& v : values) v = std::pow(10.0, exponent(rng));
  return values;
}

void BM_format_g_strprintf(benchmark::State& state) {
  const std::vector<double> values = formatted_values();
  for (auto _ : state) {
    for (const double v : values) benchmark::DoNotOptimize(platform::strprintf("%12g", v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void BM_format_g_snprintf(benchmark::State& state) {
  const std::vector<double> values = formatted_values();
  char buffer[64];
  for (auto _ : state) {
    for (const double v : values) {
      std::snprintf(buffer, sizeof buffer, "%12g", v);
      benchmark::DoNotOptimize(std::string(buffer));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

// Networks: medium and large.
void networks(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1); }
// Networks × systems (0 rates, 1 variational, 2 quasilinearization).
void jacobians(benchmark::internal::Benchmark* b) {
  for (int net = 0; net <= 1; ++net) {
    for (int s = 0; s <= 2; ++s) b->Args({net, s});
  }
}
// n = 20 (large rates), 112 and 840 (quasilinearization), each sparse and dense.
void matrices(benchmark::internal::Benchmark* b) {
  for (int dense = 0; dense <= 1; ++dense) {
    b->Args({1, 0, dense})->Args({0, 2, dense})->Args({1, 2, dense});
  }
}

BENCHMARK(BM_sys_dervs_calc)->Apply(networks);
BENCHMARK(BM_sys_dervs_calc_plain)->Apply(networks);
BENCHMARK(BM_variational)->Apply(networks);
BENCHMARK(BM_variational_plain)->Apply(networks);
BENCHMARK(BM_quasilinearization)->Apply(networks);
BENCHMARK(BM_quasilinearization_plain)->Apply(networks);
BENCHMARK(BM_jacobian)->Apply(jacobians)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_jacobian_plain)->Apply(jacobians)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lu_decompose)->Apply(matrices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lu_decompose_plain)->Apply(matrices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lu_solve)->Apply(matrices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lu_solve_plain)->Apply(matrices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_iteration_matrix_threads)->Apply(thread_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_iteration_matrix_and_lu_threads)->Apply(thread_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lu_decompose_threads)->Apply(lu_thread_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_exact_rows_small_product)->Apply(networks);
BENCHMARK(BM_exact_rows_eigen)->Apply(networks);
BENCHMARK(BM_exact_chain_sensitivities)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_g_strprintf);
BENCHMARK(BM_format_g_snprintf);
BENCHMARK(BM_normal_matrix)->Apply(normal_sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_normal_rhs)->Apply(normal_sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
