// The reaction-network model: the model routine table of eight named
// routines, reached only through handles, and the routines themselves.
#pragma once

#include <string_view>

#include "math/one_based.h"
#include "math/state_layout.h"
#include "problem/problem.h"

namespace model {

struct RoutineRecord;
using Handle = const RoutineRecord*;

// The routines read the network they are given by reference; nothing else.
// (network, n, t, y, parameter, contls) -> vector: the right-hand sides.
using SystemFn = math::Vector (*)(const problem::Network& network,
                                  int n,
                                  double t,
                                  const math::Vector& y,
                                  const math::Vector& parameter,
                                  const math::Vector& contls);
// (network, t, y, parameter, rhs) -> matrix: the two analytic derivative routines.
using PartialsFn = math::Matrix (*)(const problem::Network& network,
                                    double t,
                                    const math::Vector& y,
                                    const math::Vector& parameter,
                                    Handle rhs);
// (network, n, t, y, parameter, contls) -> n × n matrix: the difference-quotient
// Jacobians.
using JacobianFn = math::Matrix (*)(const problem::Network& network,
                                    int n,
                                    double t,
                                    const math::Vector& y,
                                    const math::Vector& parameter,
                                    const math::Vector& contls);

// One record of the table: exactly one of the three entry points is set.
struct RoutineRecord {
  std::string_view name;
  SystemFn system;
  PartialsFn partials;
  JacobianFn jacobian;
  int num_args;
};

// Looks a routine up by its exact name; an unknown name is a fatal error.
Handle find_routine(std::string_view name);

// Calls through a handle (asserting that the handle has that entry point).
math::Vector call_system(Handle h,
                         const problem::Network& network,
                         int n,
                         double t,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         const math::Vector& contls);
math::Matrix call_partials(Handle h,
                           const problem::Network& network,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           Handle rhs);
math::Matrix call_jacobian(Handle h,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls);

// The same calls writing into out, whose storage is reused from call to call
// when it has the result's shape already (the hot loops keep one out each).
// Same values, bit for bit, as the calls above.
void call_system_into(Handle h,
                      const problem::Network& network,
                      int n,
                      double t,
                      const math::Vector& y,
                      const math::Vector& parameter,
                      const math::Vector& contls,
                      math::Vector& out);
void call_jacobian_into(Handle h,
                        const problem::Network& network,
                        int n,
                        double t,
                        const math::Vector& y,
                        const math::Vector& parameter,
                        const math::Vector& contls,
                        math::Matrix& out);

// The eight handles, looked up at start-up in this order.
struct Handles {
  Handle sys_dervs_calc = nullptr;
  Handle pdYdtpY_statements = nullptr;
  Handle pdYdtpk_statements = nullptr;
  Handle variational_derivatives = nullptr;
  Handle quasilinearization_derivatives = nullptr;
  Handle jacobian_systemeqns = nullptr;
  Handle jacobian_variationaleqns = nullptr;
  Handle jacobian_quasilinearizationeqns = nullptr;
};

// Written once at start-up by look_up_handles(); read by every caller.
extern Handles handles;
void look_up_handles();

// 1 when a equals b, 0 otherwise. Inline: the rate equations call it in
// their innermost loops.
inline int kronecker_delta(int a, int b) { return a == b ? 1 : 0; }

// The eight routines. They read reactant, product, num_eqns (N) and
// num_parms (P) of `network`; t and contls are never used. Below r_j and
// p_j are the reactant and product of reaction j, k = parameter, c = y(1 .. N)
// the concentrations, δ the Kronecker delta. Orientation: in the two analytic
// derivative matrices a row is an equation; in the three Jacobians a row is
// the component perturbed.

// The rate equations, n entries: F_i = Σ_j (−w_j·δ(r_j, i) + w_j·δ(p_j, i)),
// w_j = c(r_j)·k(j), j = 1 .. P in order; entries beyond N are 0.
math::Vector sys_dervs_calc(const problem::Network& network,
                            int n,
                            double t,
                            const math::Vector& y,
                            const math::Vector& parameter,
                            const math::Vector& contls);

// J = ∂F/∂c, N × N: J(i, l) = Σ_j k(j)·(δ(p_j, i) − δ(r_j, i))·δ(r_j, l).
// Only parameter enters (y is checked to hold the concentrations; rhs unused).
math::Matrix pdYdtpY_statements(const problem::Network& network,
                                double t,
                                const math::Vector& y,
                                const math::Vector& parameter,
                                Handle rhs);

// K = ∂F/∂k, N × P: K(i, j) = c(r_j)·(δ(p_j, i) − δ(r_j, i)). Only y enters.
math::Matrix pdYdtpk_statements(const problem::Network& network,
                                double t,
                                const math::Vector& y,
                                const math::Vector& parameter,
                                Handle rhs);

// The variational system on y = (c, S), N·(P+1) entries, S(i, j) at
// sens_index(i, j): c' = F, S'(i, j) = K(i, j) + Σ_l J(i, l)·S(l, j), summed
// from K(i, j) in ascending l. n is not used.
math::Vector variational_derivatives(const problem::Network& network,
                                     int n,
                                     double t,
                                     const math::Vector& y,
                                     const math::Vector& parameter,
                                     const math::Vector& contls);

// The quasilinearization system on y = (x, q, H): the reference solution x =
// y(1 .. N), the particular solution q(i) = y(N + i) and the homogeneous
// solutions H(i, j) at homog_index(i, j). n entries (n ≥ N·(P+2), the rest 0):
// x' = F(x), q'(i) = (F_i + Σ_l J(i, l)·(q(l) − x(l))) − Σ_j K(i, j)·k(j),
// H'(i, j) = Σ_l J(i, l)·H(l, j) + K(i, j), J and K taken at x, each sum in
// ascending index order.
math::Vector quasilinearization_derivatives(const problem::Network& network,
                                            int n,
                                            double t,
                                            const math::Vector& y,
                                            const math::Vector& parameter,
                                            const math::Vector& contls);

// The three difference-quotient Jacobians, n × n, one-sided:
// R(i, j) = (f_j(y + h_i·e_i) − f_j(y)) / h_i with h_i = 0.001·y(i), or 1e-6
// where y(i) is 0 or that step underflows; each component is perturbed from
// the vector the previous one left (difference_quotients_into).
// f = sys_dervs_calc, only components 1 .. N perturbed (rows N+1 .. n are 0).
math::Matrix jacobian_systemeqns(const problem::Network& network,
                                 int n,
                                 double t,
                                 const math::Vector& y,
                                 const math::Vector& parameter,
                                 const math::Vector& contls);
// f = variational_derivatives, every component perturbed.
math::Matrix jacobian_variationaleqns(const problem::Network& network,
                                      int n,
                                      double t,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      const math::Vector& contls);
// f = quasilinearization_derivatives, every component perturbed.
math::Matrix jacobian_quasilinearizationeqns(const problem::Network& network,
                                             int n,
                                             double t,
                                             const math::Vector& y,
                                             const math::Vector& parameter,
                                             const math::Vector& contls);

// Allocation-free forms of the five model right-hand sides and partials:
// the result goes into out, shaped as the routines above return it.
void sys_dervs_calc_into(const problem::Network& network,
                         int n,
                         const math::Vector& y,
                         const math::Vector& parameter,
                         math::Vector& out);
void pdYdtpY_statements_into(const problem::Network& network,
                             const math::Vector& parameter,
                             math::Matrix& out);
void pdYdtpk_statements_into(const problem::Network& network,
                             const math::Vector& y,
                             math::Matrix& out);
void variational_derivatives_into(const problem::Network& network,
                                  const math::Vector& y,
                                  const math::Vector& parameter,
                                  math::Vector& out);
void quasilinearization_derivatives_into(const problem::Network& network,
                                         int n,
                                         const math::Vector& y,
                                         const math::Vector& parameter,
                                         math::Vector& out);
// Difference-quotient Jacobian of rhs into out (n × n): rows 1 .. num_perturbed
// perturb those components of y in increasing order; the other rows are 0.
void difference_quotients_into(Handle rhs,
                               const problem::Network& network,
                               int num_perturbed,
                               int n,
                               double t,
                               const math::Vector& y,
                               const math::Vector& parameter,
                               const math::Vector& contls,
                               math::Matrix& out);

// The difference-quotient Jacobian of the variational (quasi = false) or
// quasilinearization system into r, as difference_quotients_into computes it
// with every component perturbed, the drift of each restored component
// included: the right-hand side is kept up to date entry by entry, each
// perturbation recomputing only the entries that depend on the component
// changed, by the same arithmetic as the full evaluation. Returns false, r
// unspecified, where that does not apply (a value that is not finite).
bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      math::Matrix& r);

// Where the rows go: row(i) gives the storage for row i (n entries), done(i)
// says it is written; rows come in the order 1 .. n.
class QuotientRows {
 public:
  virtual ~QuotientRows() = default;
  virtual double* row(int i) = 0;
  virtual void done(int i) = 0;
};
bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      QuotientRows& rows);
// Rows first_row .. last_row alone, with the bits the whole loop gives
// them: components before first_row are perturbed and restored first, as
// their rows would have left them. Parts of one matrix can so be computed
// on different threads (each with its own per-thread work vectors).
bool incremental_difference_quotients(const problem::Network& network,
                                      bool quasi,
                                      int n,
                                      const math::Vector& y,
                                      const math::Vector& parameter,
                                      double (*perturbation)(double),
                                      QuotientRows& rows,
                                      int first_row,
                                      int last_row);

// The stiff method's iteration matrix from the Jacobian jac returns:
// m(i, j) = scale·R(j, i), then m(i, i) = 1 + m(i, i), R = call_jacobian(jac,
// ...). For the two extended systems the rows of R go straight into m, a few
// at a time, without R being stored; the same bits.
void iteration_matrix_into(Handle jac,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls,
                           double scale,
                           math::Matrix& m);
// The same on `threads` threads (1: the calling thread alone), the rows of
// R shared out among them; the same bits whatever the count. The form above
// uses platform::thread_limit() threads from n = kIterationMatrixThreadsFromSize
// on when that limit is at least kIterationMatrixMinThreads. Measured
// (docs/performance.md, Threads): the kernel alone gains from n ≈ 40
// (n = 820: 1.9× on 2 threads, 4.0× on 8), but the decomposition that reads
// the matrix next loses much of it while the matrix sits in other cores'
// caches. The stiff method's whole run on large_stiff (n = 820, 840), each
// against one thread in the same run: 0.90× on 2 threads, 1.02× on 4, 1.09×
// on 8.
void iteration_matrix_into(Handle jac,
                           const problem::Network& network,
                           int n,
                           double t,
                           const math::Vector& y,
                           const math::Vector& parameter,
                           const math::Vector& contls,
                           double scale,
                           math::Matrix& m,
                           int threads);
constexpr int kIterationMatrixThreadsFromSize = 200;
constexpr int kIterationMatrixMinThreads = 8;

// The extended state layouts of the two systems above (math/state_layout.h).
using math::homog_index;
using math::particular_index;
using math::quasilinearization_size;
using math::sens_index;
using math::variational_size;

}  // namespace model
