// Working memory of the stiff method, estimated before a run with it so that
// a network too large for its dense matrices is refused at once.
#pragma once

#include <string>

namespace odeverc {

// Bytes of the stiff method's matrices for its largest system, the
// quasilinearization system of n = N·(P+2) equations: the Jacobian J, the
// iteration matrix I − h·γ·J and its LU factors, each n × n doubles.
double stiff_matrix_bytes(int num_eqns, int num_parms);

// The fault when stiff_matrix_bytes exceeds platform::kMemoryLimitBytes
// (sizes in GiB, n, and the advice to choose the explicit method), or "".
std::string stiff_memory_fault(int num_eqns, int num_parms);

// Ends the run with stiff_memory_fault as a fatal error when it is not "".
void check_stiff_memory(int num_eqns, int num_parms);

}  // namespace odeverc
