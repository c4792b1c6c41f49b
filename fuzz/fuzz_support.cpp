// Fuzzing support: the console and streams over memory.
#include "fuzz_support.h"

#include <cstdlib>

#include "input/value_reader.h"
#include "platform/console.h"

namespace fuzz_support {

void initialise() {
  input::init_character_classes();
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out == nullptr) std::abort();
  platform::set_console_streams(nullptr, null_out);
}

std::FILE* memory_stream(const std::uint8_t* data, std::size_t size) {
  // fmemopen refuses a buffer of size 0; an empty input is a stream over
  // one byte with nothing to read.
  static char empty[1];
  std::FILE* f =
      size == 0 ? fmemopen(empty, 1, "r") : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (f == nullptr) std::abort();
  if (size == 0) std::fgetc(f);
  return f;
}

}  // namespace fuzz_support
