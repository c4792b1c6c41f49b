// Tests of strprintf: the renderings of the formats used on the console and
// in the results file, written out by hand from the printf rules.
#include "platform/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Rendering {
  const char* what;
  std::string actual;
  std::string expected;
};

TEST(Strprintf, Renderings) {
  const Rendering cases[] = {
      {"%g zero", platform::strprintf("%g", 0.0), "0"},
      {"%g negative zero", platform::strprintf("%g", -0.0), "-0"},
      {"%g integer", platform::strprintf("%g", 1.0), "1"},
      {"%g tenth", platform::strprintf("%g", 0.1), "0.1"},
      {"%g smallest plain", platform::strprintf("%g", 1e-4), "0.0001"},
      {"%g exponent below -4", platform::strprintf("%g", 1e-5), "1e-05"},
      {"%g six digits", platform::strprintf("%g", 123456.0), "123456"},
      {"%g seven digits", platform::strprintf("%g", 1234567.0), "1.23457e+06"},
      {"%g rounds up a decade", platform::strprintf("%g", 999999.5), "1e+06"},
      {"%g trailing zeros removed", platform::strprintf("%g", 2.5), "2.5"},
      {"%g pi", platform::strprintf("%g", 3.14159265358979), "3.14159"},
      {"%g three-digit exponent", platform::strprintf("%g", 1e300), "1e+300"},
      {"%g subnormal", platform::strprintf("%g", 2.5e-310), "2.5e-310"},
      {"%g infinity", platform::strprintf("%g", -kInf), "-inf"},
      {"%12g pads on the left", platform::strprintf("%12g", 3.14159265358979), "     3.14159"},
      {"%12g negative exponent", platform::strprintf("%12g", -1.5e-10), "    -1.5e-10"},
      {"%12g nearly full", platform::strprintf("%12g", 1234567890123.0), " 1.23457e+12"},
      {"%13g small", platform::strprintf("%13g", 0.000123456789), "  0.000123457"},
      {"%13g exactly full", platform::strprintf("%13g", -1.23456789e100), "-1.23457e+100"},
      {"%13g zero", platform::strprintf("%13g", 0.0), "            0"},
      {"%4d one digit", platform::strprintf("%4d", 7), "   7"},
      {"%4d negative", platform::strprintf("%4d", -12), " -12"},
      {"%4d wider than the field", platform::strprintf("%4d", 12345), "12345"},
      {"%d zero", platform::strprintf("%d", 0), "0"},
      {"%d most negative", platform::strprintf("%d", INT_MIN), "-2147483648"},
      {"%s empty", platform::strprintf("%s", ""), ""},
      {"%s text", platform::strprintf("%s", "data.txt"), "data.txt"},
      {"mixed line", platform::strprintf("%s =%12g%4d\n", "k(1)", 0.5, 3),
       "k(1) =         0.5   3\n"},
  };
  for (const Rendering& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// The text is first formatted into a small buffer; longer results take a
// second pass, so the lengths around that buffer's size matter.
TEST(Strprintf, LongStringsAreComplete) {
  for (const std::size_t length : {254u, 255u, 256u, 257u, 300u, 5000u}) {
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; i += 7) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(platform::strprintf("%s", text.c_str()), text);
    EXPECT_EQ(platform::strprintf("[%s]%4d", text.c_str(), 42), "[" + text + "]  42");
  }
}

// The formats the program uses, against the C library's snprintf, on
// numbers of every magnitude, on the values where rounding to six or ten
// digits is closest to a tie or is one, and beside powers of ten (where %g
// changes its exponent).
TEST(Strprintf, SameAsSnprintfOnManyValues) {
  std::vector<double> values = {
      0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 0.5, 1.5, 2.5, 0.125,
      999999.5, 9999995.0, 1e-5, 1e-4, 9.9999949999999997e-5, 123456.5, 1e100, 2.5e-310,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
      // Exact ties after 6 or 10 digits (dyadic values).
      12345.25, 12345.75, 1.015625, -1.015625, 1.0009765625, 100000.5, 0.0001220703125,
      // Beside powers of ten.
      std::nextafter(1e5, 0.0), std::nextafter(1e-5, 0.0), std::nextafter(1e-5, 1.0),
      std::nextafter(1e6, 0.0), std::nextafter(1e15, 0.0), 1e-17, std::nextafter(1e-17, 0.0), 1e22,
      9.5, 0.95};
  std::mt19937_64 generator(99);
  std::uniform_real_distribution<double> exponent(-320.0, 308.0);
  std::uniform_real_distribution<double> near_one(-8.0, 8.0);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::pow(10.0, exponent(generator)) * (i % 2 == 0 ? 1.0 : -1.0));
    values.push_back(std::pow(10.0, near_one(generator)));
    // Six and ten significant digits and a tie after them, as decimal
    // text, then the double nearest to it.
    values.push_back(std::round(std::pow(10.0, near_one(generator)) * 1e5) / 1e5 + 5e-7);
  }
  int differences = 0;
  // A macro, so that each format stays a literal that -Wformat checks.
#define RATEFIT_CHECK_FORMAT(f)                                                            \
  do {                                                                                     \
    char expected[512];                                                                    \
    std::snprintf(expected, sizeof expected, f, v, v);                                     \
    const std::string actual = platform::strprintf(f, v, v);                               \
    if (actual != expected && ++differences <= 10) {                                       \
      ADD_FAILURE() << f << " of " << std::hexfloat << v << ": \"" << actual << "\" vs \"" \
                    << expected << "\"";                                                   \
    }                                                                                      \
  } while (false)
  for (const double v : values) {
    RATEFIT_CHECK_FORMAT("%g|%12g");
    RATEFIT_CHECK_FORMAT("%13g|%14g");
    RATEFIT_CHECK_FORMAT("%15g|%.6g");
    RATEFIT_CHECK_FORMAT("%16.10g|%.1f");
    RATEFIT_CHECK_FORMAT("%-12g|x=%13g%%");
    RATEFIT_CHECK_FORMAT("%.1g|%.15g");
    RATEFIT_CHECK_FORMAT("%.0g|%.16g");
  }
#undef RATEFIT_CHECK_FORMAT
  EXPECT_EQ(differences, 0);
  // Integers and strings with widths, and what falls back to snprintf.
  for (const int n : {0, -1, 7, 12345, INT_MAX, INT_MIN}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%d|%4d|%6d|%-5d|%02x", n, n, n, n,
                  static_cast<unsigned>(n));
    EXPECT_EQ(platform::strprintf("%d|%4d|%6d|%-5d|%02x", n, n, n, n, static_cast<unsigned>(n)),
              expected);
  }
  EXPECT_EQ(platform::strprintf("%15s|%-9s|%s", "abc", "de", ""), "            abc|de       |");
  EXPECT_EQ(platform::strprintf("%zu items", std::size_t{3}), "3 items");
}

}  // namespace
