// Fuzz target: the console answers of the dialogue, read as the run reads
// them: a number in a range (asked again after a wrong answer), a key, a file
// name, and a last number.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/prompts.h"
#include "fuzz_support.h"
#include "platform/console.h"
#include "platform/fatal.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = fuzz_support::memory_stream(data, size);
  platform::set_console_streams(in, nullptr);
  try {
    console::prompt_number("Write SGRK23 coefficients to txt file? 0=NO, 1=YES ", 0.0, 1.0);
    platform::wait_key();
    console::prompt_string("Data file?\n");
    console::prompt_number("0 for Explicit method or 1 for Stiff method\n", 0, 1);
  } catch (const platform::Error&) {
  }
  platform::set_console_streams(stdin, nullptr);
  std::fclose(in);
  return 0;
}
