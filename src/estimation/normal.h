// Weighted least-squares normal equations of one search iteration (Gauss-Newton
// on the variational or the quasilinearization system), the rate-constant
// updates and the fractional changes of the convergence test.
#pragma once

#include "math/one_based.h"
#include "math/tables.h"

namespace estimation {

// Which normal equations, and where they read the model value ŷ and the
// sensitivities S_k in a state vector Y (N = num_eqns, P = num_parms,
// c = meas_vars(l)). Not an integration method (problem::Method).
enum class NormalKind {
  // Newton-Raphson, variational solutions: ŷ = Y(c), S_k = Y(N + (c-1)·P + k)
  newton_raphson = 1,
  // quasilinearization solutions: ŷ = Y(N + c), S_k = Y(2N + (c-1)·P + k)
  quasilinearization = 2,
  // covariance matrix, variational solutions: as newton_raphson, without any weights
  covariance = 3,
};

// factor(e)(j, l) = (1 + y·y) / (1 + y·y + r0 ⊗ r0), with y = yexp(e)(j, l),
// r0 = y - Y(meas_vars(l)) and Y = solutions(e) row j; ⊗ is clipmath::clip_mult.
// Same shape as yexp; e, j, l ascending. With sum_sq given, also sets
// *sum_sq to sum_sq_residuals of the same solutions (the same bits, from the
// same squares).
math::MeasTable residual_factors(const math::MeasTable& yexp,
                                 const math::Solutions& solutions,
                                 int num_exps,
                                 int num_meas,
                                 const math::IntVector& num_pts,
                                 const math::IntVector& meas_vars,
                                 double* sum_sq = nullptr);

// Told how far the sums of one set of normal equations (normal_equations,
// normal_matrix, normal_rhs, when given it) have got, as the fraction 0 .. 1
// of their elements' products formed, from time to time while they are
// summed: after each piece of elements that the calling thread sums (never on
// another thread, nor on a thread whose console is muted). For a progress
// display of long iterations; the sums do not depend on it.
class NormalProgress {
 public:
  virtual ~NormalProgress() = default;
  virtual void normal_equations(double fraction) = 0;
};

// b(k) = Σ_e Σ_j Σ_l (wf · factor) · (r ⊗ S_k), r = y - ŷ, for newton_raphson or
// quasilinearization. Each b(k) is summed from 0 term by term in the order e, j, l.
math::Vector normal_rhs(NormalKind kind,
                        int num_eqns,
                        int num_parms,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars,
                        const math::MeasTable& wf,
                        const math::MeasTable& factors,
                        const math::MeasTable& yexp,
                        const math::Solutions& solutions,
                        NormalProgress* progress = nullptr);
// The same, with the rate constants shared out among `threads` threads (at
// most P) whatever the size; the form above picks the count by the size and
// the machine. The bits do not depend on the count.
math::Vector normal_rhs(NormalKind kind,
                        int num_eqns,
                        int num_parms,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars,
                        const math::MeasTable& wf,
                        const math::MeasTable& factors,
                        const math::MeasTable& yexp,
                        const math::Solutions& solutions,
                        int threads,
                        NormalProgress* progress = nullptr);

// A(k, m) = Σ_e Σ_j Σ_l (wf · factor) · (S_m ⊗ S_k) for newton_raphson or quasilinearization, and
// Σ S_m ⊗ S_k for covariance (wf and factors are then not read). Each element
// is summed from 0 term by term in the order e, j, l; both triangles computed.
math::Matrix normal_matrix(NormalKind kind,
                           int num_eqns,
                           int num_parms,
                           int num_exps,
                           int num_meas,
                           const math::IntVector& num_pts,
                           const math::IntVector& meas_vars,
                           const math::MeasTable& wf,
                           const math::MeasTable& factors,
                           const math::Solutions& solutions,
                           NormalProgress* progress = nullptr);
// The same, with the rows shared out among `threads` threads (at most P)
// whatever the size; the form above picks the count by the size and the
// machine. The bits do not depend on the count.
math::Matrix normal_matrix(NormalKind kind,
                           int num_eqns,
                           int num_parms,
                           int num_exps,
                           int num_meas,
                           const math::IntVector& num_pts,
                           const math::IntVector& meas_vars,
                           const math::MeasTable& wf,
                           const math::MeasTable& factors,
                           const math::Solutions& solutions,
                           int threads,
                           NormalProgress* progress = nullptr);

// b = normal_rhs and A = normal_matrix of the same arguments (newton_raphson
// or quasilinearization), the same bits, the sensitivities' log factors taken once for both.
struct NormalEquations {
  math::Vector b;
  math::Matrix a;
};
NormalEquations normal_equations(NormalKind kind,
                                 int num_eqns,
                                 int num_parms,
                                 int num_exps,
                                 int num_meas,
                                 const math::IntVector& num_pts,
                                 const math::IntVector& meas_vars,
                                 const math::MeasTable& wf,
                                 const math::MeasTable& factors,
                                 const math::MeasTable& yexp,
                                 const math::Solutions& solutions,
                                 NormalProgress* progress = nullptr);

// The threads normal_equations shares its sums among for a problem of this
// size (1 for small problems).
int normal_equations_threads(int num_parms,
                             int num_exps,
                             int num_meas,
                             const math::IntVector& num_pts);

// Σ_e Σ_j Σ_l r0 ⊗ r0, unweighted, r0 = yexp(e)(j, l) - Y(meas_vars(l)).
double sum_sq_residuals(const math::MeasTable& yexp,
                        const math::Solutions& solutions,
                        int num_exps,
                        int num_meas,
                        const math::IntVector& num_pts,
                        const math::IntVector& meas_vars);

// The rate constants after an iteration and the change that led to them.
struct ParameterUpdate {
  math::Vector parameter;
  math::Vector delta;
};

// Newton-Raphson: the solution is the change; parameter(k) + delta(k).
ParameterUpdate newton_raphson_update(const math::Vector& parameter, const math::Vector& delta);

// Quasilinearization: the solution is the new rate constants themselves;
// delta(k) = new_estimate(k) - parameter(k).
ParameterUpdate quasilinearization_update(const math::Vector& parameter,
                                          const math::Vector& new_estimate);

// delta(k) / parameter(k) where the new parameter(k) is not exactly 0,
// otherwise delta(k) itself.
math::Vector frac_change(const math::Vector& delta, const math::Vector& parameter);

// True exactly when every |frac_change(k)| is at most criterion (equality
// converges). A change that is not a number never converges.
bool search_converged(const math::Vector& frac_change, double criterion);

}  // namespace estimation
