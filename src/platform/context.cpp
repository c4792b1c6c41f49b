// The context frames of fatal-error messages, and the out-of-memory handler.
#include "platform/context.h"

#include <new>

#include "platform/fatal.h"

namespace platform {

namespace {

// One stack per thread: the starts of a multi-start fit integrate side by side.
thread_local ScopedContext* innermost = nullptr;

[[noreturn]] void out_of_memory() {
  // Once here, give the memory that may still be had to the message.
  std::set_new_handler(nullptr);
  fatal_error(innermost != nullptr ? "out of memory" : "out of memory while reading the input");
}

}  // namespace

ScopedContext::ScopedContext(Describe describe, const void* data)
    : describe_(describe), data_(data), outer_(innermost) {
  innermost = this;
}

ScopedContext::~ScopedContext() { innermost = outer_; }

std::string context_text() {
  std::string text;
  for (const ScopedContext* c = innermost; c != nullptr; c = c->outer_) {
    text += c->describe_(c->data_);
  }
  return text;
}

void route_out_of_memory_to_fatal_error() { std::set_new_handler(out_of_memory); }

}  // namespace platform
