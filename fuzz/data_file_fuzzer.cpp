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

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::TextFile file;
    file.adopt(fuzz_support::memory_stream(data, size));
    // Notes for measured zeros go to the results file, here /dev/null.
    const input::ProblemRecord header = input::read_header_lines(file, "fuzz.txt");
    const input::ProblemRecord record = input::read_problem_body(file, header, "/dev/null");
    input::find_problem_faults(record);
    odeverc::stiff_memory_fault(record.num_eqns, record.num_parms);
  } catch (const platform::Error&) {
  }
  return 0;
}
