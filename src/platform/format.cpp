// printf-exact formatting into std::string.
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {

std::string strprintf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    std::vector<char> big(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text.assign(big.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace platform
