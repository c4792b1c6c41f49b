// Fuzz target: a whole data file read as the run reads it (header lines, then
// the body), then the checks made before the estimation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "input/data_file.h"
#include "odeverc/memory_bounds.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "reports/reports.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::TextFile file;
    file.adopt(fuzz_support::memory_stream(data, size));
    // Notes for measured zeros would go to the results file; here nowhere.
    const problem::Problem header = input::read_header_lines(file, "fuzz.txt");
    const problem::Problem record = input::read_problem_body(file, header, {});
    input::find_problem_faults(record, reports::equally_spaced_line_bytes);
    odeverc::stiff_memory_fault(record.num_eqns, record.num_parms);
  } catch (const platform::Error&) {
  }
  return 0;
}
