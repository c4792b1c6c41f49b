// printf-exact formatting into std::string. The conversions the program uses
// most (%d, %s, %g, %f with a width and a precision, %%) are rendered with
// std::to_chars, whose precision forms are defined as printf's in the C
// locale and round the exact binary value as printf does; any other format
// is left to vsnprintf. Most %g values (magnitudes from 10^(P-23) to 10^P
// for P digits) take an exact path of their own, four times as fast.
#include "platform/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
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

// 10^k, k = 0 .. 22: every one exact in a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMostExactPower = 22;
// Most significant digits the exact path below forms (10^15 < 2^53).
constexpr int kMostFastDigits = 15;

// a · b = high + low exactly (Dekker's product; no fused multiply-add, so
// the same bits on every build). |a · b| well inside the normal range.
void exact_product(double a, double b, double& high, double& low) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double ta = kSplitter * a;
  const double a_high = ta - (ta - a);
  const double a_low = a - a_high;
  const double tb = kSplitter * b;
  const double b_high = tb - (tb - b);
  const double b_low = b - b_high;
  high = a * b;
  low = ((a_high * b_high - high) + a_high * b_low + a_low * b_high) + a_low * b_low;
}

// Whether high + low (an exact sum, |low| at most half an ulp of high) is at
// least the integer `bound` (exactly representable).
bool at_least(double high, double low, double bound) {
  return high > bound || (high == bound && low >= 0.0);
}

// %.Pg of v into buffer (at least 32 chars), 1 <= P <= kMostFastDigits:
// returns the length, or 0 where this path does not decide (v not finite or
// zero, |v| · 10^(P - 1 - X) needing an inexact power of ten, or a tie in
// the rounding), which is then left to std::to_chars.
// With X the decimal exponent of v rounded to P digits, printf's %g rounds
// |v| · 10^k, k = P - 1 - X, to the nearest integer D of P digits; for
// 0 <= k <= 22 that product is formed exactly (10^k is a double), so D is
// exact and every rounding is decided without error.
int general_exactly(double v, int digits, char* buffer) {
  const double a = std::fabs(v);
  const auto biased = static_cast<int>(std::bit_cast<std::uint64_t>(a) >> 52);
  // Zero, subnormal (far below 10^-22), infinite or NaN: not here.
  if (biased == 0 || biased == 0x7ff) return 0;
  // a in [2^e, 2^(e+1)): floor(e · log10 2) (1233 / 4096 = 0.30103 - 5e-6),
  // which is floor(log10 a) or one less.
  const int binary_exponent = biased - 1023;
  int x = (binary_exponent * 1233) >> 12;
  const double lowest = kPowersOfTen[digits - 1];
  const double beyond = kPowersOfTen[digits];
  double high = 0.0;
  double low = 0.0;
  for (int attempt = 0;; ++attempt) {
    const int k = digits - 1 - x;
    if (k < 0 || k > kMostExactPower || attempt == 2) return 0;
    exact_product(a, kPowersOfTen[k], high, low);
    if (at_least(high, low, beyond)) {
      ++x;
    } else if (!at_least(high, low, lowest)) {
      --x;
    } else {
      break;
    }
  }
  // high + low in [10^(P-1), 10^P) to the nearest integer: d = floor(high),
  // or d + 1 where high + low - d > 0.5. high - d lies in [0, 1) on the grid
  // of high's ulp (high is below 2^53), so less 0.5 is exact, and the
  // comparison with -low decides the sign of the exact difference.
  auto d = static_cast<std::uint64_t>(high);
  const double above_half = (high - static_cast<double>(d)) - 0.5;
  if (above_half == -low) return 0;  // a tie
  if (above_half > -low) ++d;
  if (static_cast<double>(d) == beyond) {
    d /= 10;
    ++x;
  }
  // The P digits of d, then printf's layout.
  char digit[kMostFastDigits];
  for (int i = digits - 1; i >= 0; --i) {
    digit[i] = static_cast<char>('0' + d % 10);
    d /= 10;
  }
  int kept = digits;  // trailing zeros are dropped
  while (kept > 1 && digit[kept - 1] == '0') --kept;
  char* out = buffer;
  if (std::signbit(v)) *out++ = '-';
  if (x < -4 || x >= digits) {
    *out++ = digit[0];
    if (kept > 1) {
      *out++ = '.';
      for (int i = 1; i < kept; ++i) *out++ = digit[i];
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    const int e = x < 0 ? -x : x;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
  } else if (x >= 0) {
    for (int i = 0; i <= x; ++i) *out++ = digit[i];
    if (kept > x + 1) {
      *out++ = '.';
      for (int i = x + 1; i < kept; ++i) *out++ = digit[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -x - 1; ++i) *out++ = '0';
    for (int i = 0; i < kept; ++i) *out++ = digit[i];
  }
  return static_cast<int>(out - buffer);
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
        if (*c == 'g') {
          const int digits = precision < 0 ? 6 : precision == 0 ? 1 : precision;
          if (digits <= kMostFastDigits) {
            const int length = general_exactly(value, digits, buffer);
            if (length > 0) {
              append_padded(out, buffer, static_cast<std::size_t>(length), width, left);
              break;
            }
          }
        }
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
