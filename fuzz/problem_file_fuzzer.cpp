// Fuzz target: a problem file and its data read as the run would read them.
// The input is the TOML text, then a line "%%", then the CSV text that every
// experiment's data file reads as (no files are touched).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "input/problem_file.h"
#include "platform/fatal.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n%%\n");
  const std::string toml = input.substr(0, split);
  const std::string csv = split == std::string::npos ? std::string() : input.substr(split + 4);
  try {
    input::read_problem_text(
        toml, "fuzz.toml",
        [&csv](const std::string&) -> std::optional<std::string> { return csv; });
  } catch (const platform::Error&) {
  }
  return 0;
}
