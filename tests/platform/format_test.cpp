// Tests of strprintf: the renderings of the formats used on the console and
// in the results file, written out by hand from the printf rules.
#include "platform/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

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

}  // namespace
