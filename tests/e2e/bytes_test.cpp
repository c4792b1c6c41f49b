// Whole runs of the program on every shipped example with both integrators,
// compared byte for byte with stored outputs: the console (every progress
// line included), the results file and the coefficient file. The stored
// outputs guard the fast numeric kernels: any change in an operation's order
// shows up here as a changed byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "outputs/sha256.h"
#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

std::string golden(const std::string& name) { return source_path("tests/golden/bytes/" + name); }

// A console output too large to keep in the repository is stored as its
// digest: "sha256 HASH lines N bytes B", its first and its last line, and the
// SHA-256 of every block of kDigestBlock lines, so that a mismatch still
// names the first block whose lines differ.
constexpr long kDigestBlock = 1000;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(from, stop - from));
    from = stop;
  }
  return lines;
}

std::string without_newline(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string digest_of(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::string digest = "sha256 " + outputs::sha256_hex(text) + " lines " +
                       std::to_string(lines.size()) + " bytes " + std::to_string(text.size()) +
                       "\n";
  digest += "first " + (lines.empty() ? std::string() : without_newline(lines.front())) + "\n";
  digest += "last " + (lines.empty() ? std::string() : without_newline(lines.back())) + "\n";
  for (std::size_t from = 0; from < lines.size(); from += kDigestBlock) {
    const std::size_t to = std::min(lines.size(), from + kDigestBlock);
    std::string block;
    for (std::size_t i = from; i < to; ++i) block += lines[i];
    digest += "block " + std::to_string(from + 1) + "-" + std::to_string(to) + " " +
              outputs::sha256_hex(block) + "\n";
  }
  return digest;
}

// The first line of the digests that differs, which names the first block
// of the output whose lines changed (or its size, first or last line).
std::string first_digest_difference(const std::string& got, const std::string& want) {
  const std::vector<std::string> g = lines_of(got);
  const std::vector<std::string> w = lines_of(want);
  for (std::size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
    const std::string gi = i < g.size() ? without_newline(g[i]) : "(none)";
    const std::string wi = i < w.size() ? without_newline(w[i]) : "(none)";
    if (gi != wi) return "want \"" + wi + "\", got \"" + gi + "\"";
  }
  return "the digests agree";
}

void expect_same_digest(const std::string& got, const std::string& golden_name) {
  const std::string want = read_file(golden(golden_name));
  ASSERT_FALSE(want.empty()) << golden_name;
  const std::string digest = digest_of(got);
  EXPECT_TRUE(digest == want) << golden_name << ": " << first_digest_difference(digest, want)
                              << " (RATEFIT_WRITE_DIGEST=FILE writes the console output's "
                                 "digest to FILE)";
  if (const char* out = std::getenv("RATEFIT_WRITE_DIGEST"); out != nullptr && digest != want) {
    std::ofstream(out) << digest;
  }
}

// The first differing byte, with the line it sits on, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  long line = 1;
  for (std::size_t i = 0; i < from; ++i) line += want[i] == '\n' ? 1 : 0;
  return "first difference at byte " + std::to_string(at) + ", line " + std::to_string(line) +
         ": want \"" + want.substr(from, 120) + "\", got \"" + got.substr(from, 120) + "\"";
}

void expect_same_bytes(const std::string& got, const std::string& golden_name) {
  const std::string want = read_file(golden(golden_name));
  ASSERT_FALSE(want.empty()) << golden_name;
  EXPECT_TRUE(got == want) << golden_name << ": " << first_difference(got, want);
}

struct Case {
  const char* example;
  int stiff_method;
};

class ByteIdentical : public ::testing::TestWithParam<Case> {};

TEST_P(ByteIdentical, ConsoleAndResultsFileMatchTheStoredRun) {
  const Case c = GetParam();
  ScopedTempDir dir;
  write_file("data.txt",
             read_file(source_path(std::string("examples/") + c.example + "/data.txt")));
  const auto run =
      run_program("0\n\ndata.txt\nresults.txt\n" + std::to_string(c.stiff_method) + "\n");
  ASSERT_EQ(run.exit_status, 0);
  const std::string stem = std::string(c.example) + (c.stiff_method == 0 ? "_explicit" : "_stiff");
  expect_same_bytes(read_file("results.txt"), stem + ".results.txt");
  if (file_exists(golden(stem + ".console.digest"))) {
    expect_same_digest(run.console, stem + ".console.digest");
  } else {
    expect_same_bytes(run.console, stem + ".console.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryExampleBothMethods,
                         ByteIdentical,
                         ::testing::Values(Case{"first_order", 0},
                                           Case{"first_order", 1},
                                           Case{"consecutive", 0},
                                           Case{"consecutive", 1},
                                           Case{"stiff_chain", 0},
                                           Case{"stiff_chain", 1}),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.example) +
                                  (param_info.param.stiff_method == 0 ? "_explicit" : "_stiff");
                         });

TEST(ByteIdentical, CoefficientFileAndItsDialogueMatchTheStoredRun) {
  ScopedTempDir dir;
  write_file("data.txt", read_file(source_path("examples/first_order/data.txt")));
  const auto run = run_program("1\ncoefficients.txt\n\ndata.txt\nresults.txt\n1\n");
  ASSERT_EQ(run.exit_status, 0);
  expect_same_bytes(read_file("coefficients.txt"), "first_order_stiff.coefficients.txt");
  expect_same_digest(run.console, "first_order_stiff_with_coefficients.console.digest");
  expect_same_bytes(read_file("results.txt"), "first_order_stiff.results.txt");
}

}  // namespace
