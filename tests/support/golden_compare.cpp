// Comparison of a results file with its golden copy.
#include "support/golden_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

namespace {

// A line split into its numbers and the text between them (blanks collapsed).
struct Tokens {
  // The text has one more entry than the numbers: text[k] stands before numbers[k], and the last
  // entry is what follows the final number. "a 1.5 b" gives the texts "a" and "b" and the number
  // 1.5.
  std::vector<std::string> text;
  std::vector<double> numbers;
};

// A blank is held back until another character follows, so runs at either end vanish and inner
// ones become one space. Column padding beside a number therefore does not count as a difference.
std::string squeeze(const std::string& s) {
  std::string out;
  bool blank = false;
  for (const char c : s) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

Tokens tokenize(const std::string& line) {
  // A sign belongs to the number after it, so "1-2" splits into 1 and -2 with an empty text
  // between them.
  static const std::regex kNumber(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|[-+]?(inf|nan))");
  Tokens t;
  std::string rest = line;
  std::smatch m;
  while (std::regex_search(rest, m, kNumber)) {
    t.text.push_back(squeeze(m.prefix().str()));
    t.numbers.push_back(std::strtod(m.str().c_str(), nullptr));
    // The match holds iterators into rest, so its prefix and number have to be read before this
    // assignment replaces the string.
    rest = m.suffix().str();
  }
  t.text.push_back(squeeze(rest));
  return t;
}

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// For every line, the largest magnitude among the finite numbers of its block.
std::vector<double> block_scales(const std::vector<Tokens>& lines,
                                 const std::vector<std::string>& text) {
  std::vector<double> scales(lines.size(), 0.0);
  std::size_t begin = 0;
  while (begin < lines.size()) {
    std::size_t end = begin;
    double scale = 0.0;
    while (end < lines.size() && !is_blank(text[end])) {
      for (const double v : lines[end].numbers) {
        // With a nonzero block_floor, an infinity taken in here would make the floor infinite and
        // let every finite difference in the block pass.
        if (std::isfinite(v)) scale = std::max(scale, std::fabs(v));
      }
      ++end;
    }
    for (std::size_t i = begin; i < end; ++i) scales[i] = scale;
    // Here end is the blank line or the end of the list. Stepping past it also makes progress when
    // two blank lines meet and the block is empty; blank lines keep scale 0.
    begin = end + 1;
  }
  return scales;
}

double allowed_difference(double got, double want, double rel_tol, double floor) {
  return std::max(rel_tol * std::max(std::fabs(got), std::fabs(want)), floor);
}

bool numbers_agree(double got, double want, double rel_tol, double floor) {
  if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
  // Infinities must be equal, sign included. Under a positive rel_tol the test below would get an
  // infinite allowance, so inf against 5 would pass.
  if (std::isinf(got) || std::isinf(want)) return got == want;
  return std::fabs(got - want) <= allowed_difference(got, want, rel_tol, floor);
}

// Why two lines differ, or "" when they agree.
std::string line_difference(const Tokens& got, const Tokens& want, double rel_tol, double floor) {
  // Equal texts between the numbers mean equally many numbers.
  if (got.text != want.text) return "text differs";
  for (std::size_t k = 0; k < want.numbers.size(); ++k) {
    if (!numbers_agree(got.numbers[k], want.numbers[k], rel_tol, floor)) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "number %zu: %.9g against %.9g (allowed %.3g)", k + 1,
                    got.numbers[k], want.numbers[k],
                    allowed_difference(got.numbers[k], want.numbers[k], rel_tol, floor));
      return buf;
    }
  }
  return "";
}

}  // namespace

std::string golden_differences(const std::string& actual,
                               const std::string& golden,
                               GoldenTolerance tolerance) {
  const std::vector<std::string> want_text = lines_of(golden);
  const std::vector<std::string> got_text = lines_of(actual);
  std::vector<Tokens> want;
  for (const std::string& line : want_text) want.push_back(tokenize(line));
  // The scales come from the golden lines alone, so a wildly large actual number cannot raise the
  // floor of its block.
  const std::vector<double> scales = block_scales(want, want_text);

  std::string report;
  int differing = 0;
  const std::size_t common = std::min(want_text.size(), got_text.size());
  for (std::size_t i = 0; i < common; ++i) {
    // With block_floor 1e-12 and a largest golden magnitude of 250 in the block, the floor is
    // 2.5e-10.
    const std::string why = line_difference(tokenize(got_text[i]), want[i], tolerance.rel_tol,
                                            tolerance.block_floor * scales[i]);
    if (why.empty()) continue;
    ++differing;
    report += "line " + std::to_string(i + 1) + ": " + why + "\n  golden: " + want_text[i] +
              "\n  actual: " + got_text[i] + "\n";
  }
  if (want_text.size() != got_text.size()) {
    report += "golden has " + std::to_string(want_text.size()) + " lines, actual " +
              std::to_string(got_text.size()) + "\n";
  }
  // A difference in length alone still gets the summary line, which then counts 0 differing lines.
  if (report.empty()) return "";
  return report + std::to_string(differing) + " of " + std::to_string(common) +
         " lines compared differ\n";
}

}  // namespace testing_support
