// Whole runs of the program on every shipped example with both integrators,
// compared byte for byte with stored outputs: the console (every progress
// line included), the results file and the coefficient file. The stored
// outputs guard the fast numeric kernels: any change in an operation's order
// shows up here as a changed byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

std::string golden(const std::string& name) { return source_path("tests/golden/bytes/" + name); }

// "sha256 lines bytes" of a file, the form stored for a console output too
// large to keep in the repository.
std::string digest_of(const std::string& path) {
  const std::string command = "sha256sum < '" + path + "' | cut -d' ' -f1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[128] = {};
  std::string hash;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) hash += buffer;
  pclose(pipe);
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  const std::string text = read_file(path);
  long lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return hash + " " + std::to_string(lines) + " " + std::to_string(text.size()) + "\n";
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
  if (file_exists(golden(stem + ".console.sha256"))) {
    EXPECT_EQ(digest_of("console.output"), read_file(golden(stem + ".console.sha256")));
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
  expect_same_bytes(run.console, "first_order_stiff_with_coefficients.console.txt");
  expect_same_bytes(read_file("results.txt"), "first_order_stiff.results.txt");
}

}  // namespace
