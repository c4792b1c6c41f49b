// What the fuzz targets share: fatal errors turned into a return, and memory
// read as the program's files and console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz_support {

// Makes every fatal error throw FatalError out of fatal_error (after the
// message is formed) instead of ending the process, and points the console
// output at /dev/null. Call once, from LLVMFuzzerInitialize.
void initialise();

// Thrown by fatal errors while fuzzing; the target catches it and returns.
struct FatalError {};

// A stream reading the bytes (closed by whoever takes it).
std::FILE* memory_stream(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_support
