// What the run is doing, for the fatal-error path: a stack of scoped frames,
// each described only when a fatal error needs the text, so that setting one
// costs two pointer stores. The message of a fatal error is followed by the
// frames' phrases, innermost first:
//   attempt to divide by 0 while factoring ..., in experiment 2, during ...
#pragma once

#include <string>

namespace platform {

class ScopedContext {
 public:
  // `describe(data)` returns the frame's phrase with its leading connective
  // (" while solving ...", ", in experiment 2"); data must outlive the frame.
  using Describe = std::string (*)(const void* data);
  ScopedContext(Describe describe, const void* data);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  friend std::string context_text();
  Describe describe_;
  const void* data_;
  ScopedContext* outer_;
};

// The phrases of every frame, innermost first; "" when none is set.
std::string context_text();

// Makes a failed allocation a fatal error (platform::Error, "out of memory
// ...") instead of a std::bad_alloc that nothing reports.
void route_out_of_memory_to_fatal_error();

}  // namespace platform
