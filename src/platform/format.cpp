// printf-exact formatting into std::string. The conversions the program uses
// most (%d, %s, %g, %f with a width and a precision, %%) are rendered with
// std::to_chars, whose precision forms are defined as printf's in the C
// locale and round the exact binary value as printf does; any other format
// is left to vsnprintf.
#include "platform/format.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Appends `text` padded with spaces to `width` (on the right when `left`).
void append_padded(std::string& out, const char* text, std::size_t length, int width, bool left) {
  const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > length
                              ? static_cast<std::size_t>(width) - length
                              : 0;
  if (!left) out.append(pad, ' ');
  out.append(text, length);
  if (left) out.append(pad, ' ');
}

// Renders `format` into out and returns true, or returns false (out and
// args then partly used) at the first conversion it does not handle: flags
// other than '-', a length modifier, or a conversion other than d, i, s, g,
// f and %.
bool format_simple(std::string& out, const char* format, va_list args) {
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') {
      const char* next = std::strchr(c, '%');
      const std::size_t run = next == nullptr ? std::strlen(c) : static_cast<std::size_t>(next - c);
      out.append(c, run);
      c += run - 1;
      continue;
    }
    ++c;
    if (*c == '%') {
      out.push_back('%');
      continue;
    }
    bool left = false;
    if (*c == '-') {
      left = true;
      ++c;
    }
    int width = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
      if (width == 0 && *c == '0') return false;  // the '0' flag
      width = width * 10 + (*c - '0');
      if (width > 1000) return false;
    }
    int precision = -1;
    if (*c == '.') {
      precision = 0;
      for (++c; *c >= '0' && *c <= '9'; ++c) {
        precision = precision * 10 + (*c - '0');
        if (precision > 40) return false;
      }
    }
    char buffer[128];
    switch (*c) {
      case 'd':
      case 'i': {
        if (precision >= 0) return false;
        const int value = va_arg(args, int);
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
        append_padded(out, buffer, static_cast<std::size_t>(r.ptr - buffer), width, left);
        break;
      }
      case 's': {
        if (precision >= 0) return false;
        const char* text = va_arg(args, const char*);
        if (text == nullptr) return false;  // printf's own rendering of it
        append_padded(out, text, std::strlen(text), width, left);
        break;
      }
      case 'g':
      case 'f': {
        const double value = va_arg(args, double);
        const std::chars_format style =
            *c == 'g' ? std::chars_format::general : std::chars_format::fixed;
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, style,
                                                     precision < 0 ? 6 : precision);
        if (r.ec != std::errc()) return false;
        append_padded(out, buffer, static_cast<std::size_t>(r.ptr - buffer), width, left);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::string text;
  const bool done = format_simple(text, format, args);
  va_end(args);
  if (done) {
    va_end(again);
    return text;
  }
  char small[256];
  va_list third;
  va_copy(third, again);
  const int length = std::vsnprintf(small, sizeof small, format, again);
  va_end(again);
  text.clear();
  if (length < 0) {
    va_end(third);
    return text;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    std::vector<char> big(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(big.data(), big.size(), format, third);
    text.assign(big.data(), static_cast<std::size_t>(length));
  }
  va_end(third);
  return text;
}

}  // namespace platform
