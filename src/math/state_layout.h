// Where each quantity sits in the extended states of the variational and
// quasilinearization systems (1-based, component-major), for N components
// (num_eqns) and P rate constants (num_parms).
#pragma once

namespace math {

// Variational state, N·(P+1) entries: the concentrations c, then the
// sensitivities S(i, j) = ∂c_i/∂k_j, the P of component i together:
//   c(1) .. c(N) | S(1, 1) .. S(1, P) | S(2, 1) .. S(2, P) | ... | S(N, P)
// S(i, j) at N + (i−1)·P + j.
constexpr int variational_size(int num_eqns, int num_parms) { return num_eqns * (num_parms + 1); }
constexpr int sens_index(int i, int j, int num_eqns, int num_parms) {
  return num_eqns + (i - 1) * num_parms + j;
}

// Quasilinearization state, N·(P+2) entries: the reference solution x, the
// particular solution q, then the homogeneous solutions H(i, j):
//   x(1) .. x(N) | q(1) .. q(N) | H(1, 1) .. H(1, P) | ... | H(N, P)
// q(i) at N + i, H(i, j) at 2N + (i−1)·P + j.
constexpr int quasilinearization_size(int num_eqns, int num_parms) {
  return num_eqns * (num_parms + 2);
}
constexpr int particular_index(int i, int num_eqns) { return num_eqns + i; }
constexpr int homog_index(int i, int j, int num_eqns, int num_parms) {
  return 2 * num_eqns + (i - 1) * num_parms + j;
}

}  // namespace math
