// Fuzz target: the literal value reader, on a string and value after value
// from a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "input/value_reader.h"
#include "platform/fatal.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    input::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    platform::TextFile file;
    file.adopt(fuzz_support::memory_stream(data, size));
    input::ReadTrace trace;
    // Each read takes at least one character, so this ends.
    while (input::read_value(file, trace).status != input::kReadEnd) {
    }
  } catch (const platform::Error&) {
  }
  return 0;
}
