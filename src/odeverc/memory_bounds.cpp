// The stiff method's memory estimate and its bound.
#include "odeverc/memory_bounds.h"

#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/memory_limit.h"

namespace odeverc {

namespace {

constexpr double kBytesPerDouble = 8.0;
// J, I − h·γ·J and the LU factors of the latter.
constexpr double kStiffMatrixCount = 3.0;

// The order of the stiff method's largest system, N·(P+2).
double largest_system(int num_eqns, int num_parms) {
  return static_cast<double>(num_eqns) * (static_cast<double>(num_parms) + 2.0);
}

}  // namespace

double stiff_matrix_bytes(int num_eqns, int num_parms) {
  const double n = largest_system(num_eqns, num_parms);
  return kStiffMatrixCount * n * n * kBytesPerDouble;
}

std::string stiff_memory_fault(int num_eqns, int num_parms) {
  const double bytes = stiff_matrix_bytes(num_eqns, num_parms);
  if (bytes <= platform::kMemoryLimitBytes) return "";
  const double n = largest_system(num_eqns, num_parms);
  return platform::strprintf(
      "the stiff method needs %.4g GiB for its %.0f x %.0f matrices, more than the limit of "
      "%.0f GiB: choose the explicit method (0) for this problem",
      bytes / platform::kBytesPerGiB, n, n, platform::kMemoryLimitBytes / platform::kBytesPerGiB);
}

void check_stiff_memory(int num_eqns, int num_parms) {
  const std::string fault = stiff_memory_fault(num_eqns, num_parms);
  if (!fault.empty()) platform::fatal_error(fault);
}

}  // namespace odeverc
