// What the fuzz targets share: memory read as the program's files and
// console. (A fatal error throws platform::Error, which a target catches.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz_support {

// Sets up the character classes and points the console output at
// /dev/null. Call once, from LLVMFuzzerInitialize.
void initialise();

// A stream reading the bytes (closed by whoever takes it).
std::FILE* memory_stream(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_support
