// Whole runs with the exact method (RATEFIT_METHOD=exact): its fitted rate
// constants and standard deviations against the stiff method on the shipped
// examples and against stored fits of the medium bench problems, its results
// lines, and a fit that starts on a Jordan block and so takes the fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

// The stiff method integrates to rel_tol 1e-6 (the examples' and bench
// files' tolerances): its fitted constants differ from the exact ones by up
// to 5e-4 relative, its standard deviations by up to 5e-4 (measured).
constexpr double kStiffRelTol = 1e-3;
// A fit with the explicit method at tolerances 1e-13/1e-11 agrees with the
// exact one in every printed digit (6 significant: one unit in the last).
constexpr double kTightRelTol = 2e-5;

// Sets RATEFIT_METHOD for the lifetime of the object.
class MethodVariable {
 public:
  explicit MethodVariable(const char* value) { setenv("RATEFIT_METHOD", value, 1); }
  ~MethodVariable() { unsetenv("RATEFIT_METHOD"); }
  MethodVariable(const MethodVariable&) = delete;
  MethodVariable& operator=(const MethodVariable&) = delete;
};

struct Fitted {
  int pass;
  int k;
  double value;
  double std_dev;
};

// The rows of the two "Final Parameters and Statistics" tables.
std::vector<Fitted> final_parameters(const std::string& results) {
  std::vector<Fitted> rows;
  std::istringstream in(results);
  std::string line;
  int pass = 0;
  int skip = -1;
  static const std::regex kRow(R"(^\s*(\d+)\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+\S+\s*$)");
  while (std::getline(in, line)) {
    if (line.rfind("Final Parameters and Statistics", 0) == 0) {
      ++pass;
      skip = 3;
      continue;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    std::smatch m;
    if (skip == 0 && std::regex_match(line, m, kRow)) {
      rows.push_back({pass, std::stoi(m[1]), std::stod(m[2]), std::stod(m[3])});
    } else {
      skip = -1;
    }
  }
  return rows;
}

// "pass k value std_dev" lines after '#' comment lines.
std::vector<Fitted> stored_parameters(const std::string& text) {
  std::vector<Fitted> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Fitted f{};
    fields >> f.pass >> f.k >> f.value >> f.std_dev;
    rows.push_back(f);
  }
  return rows;
}

void expect_same_fit(const std::vector<Fitted>& actual,
                     const std::vector<Fitted>& expected,
                     double rel_tol) {
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_FALSE(actual.empty());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const Fitted& a = actual[i];
    const Fitted& e = expected[i];
    SCOPED_TRACE(testing::Message() << "pass " << e.pass << " k" << e.k);
    EXPECT_EQ(a.pass, e.pass);
    EXPECT_EQ(a.k, e.k);
    EXPECT_LE(std::fabs(a.value - e.value), rel_tol * std::fabs(e.value))
        << a.value << " vs " << e.value;
    EXPECT_LE(std::fabs(a.std_dev - e.std_dev), rel_tol * std::fabs(e.std_dev))
        << a.std_dev << " vs " << e.std_dev;
  }
}

// Runs the program on data.txt with the exact method (no integrator question)
// or the stiff one (answer 1), and returns the results file.
std::string fit(bool exact) {
  const std::string answers = "0\n\ndata.txt\nresults.txt\n";
  testing_support::ProgramRun run;
  if (exact) {
    const MethodVariable variable("exact");
    run = run_program(answers);
    EXPECT_EQ(run.console.find("0 for Explicit method or 1 for Stiff method"), std::string::npos);
  } else {
    run = run_program(answers + "1\n");
  }
  EXPECT_EQ(run.exit_status, 0) << run.console;
  if (exact) {
    // No integration steps to show: no progress lines.
    EXPECT_EQ(run.console.find("\nh="), std::string::npos);
  }
  return read_file("results.txt");
}

// Groups: integrations, Padé fallbacks, shifted exponentials (all, for
// ill-conditioned eigenvectors, for lost concentrations).
const std::regex kTallyLine(
    R"(\nExact integration: (\d+) integrations, (\d+) of them for ill-conditioned )"
    R"(eigenvectors and a negative rate constant or initial value \(Pade matrix exponentials )"
    R"(or the series on the state\), (\d+) by exponentials of the shifted rate matrix )"
    R"(\((\d+) for ill-conditioned eigenvectors, (\d+) for concentrations below the )"
    R"(rounding error of the eigenvectors\)\n$)");

TEST(ExactRun, ExamplesAgreeWithTheStiffMethod) {
  for (const char* example : {"first_order", "consecutive", "stiff_chain"}) {
    SCOPED_TRACE(example);
    ScopedTempDir dir;
    write_file("data.txt",
               read_file(source_path(std::string("examples/") + example + "/data.txt")));
    const std::string exact = fit(true);
    const std::string stiff = fit(false);
    expect_same_fit(final_parameters(exact), final_parameters(stiff), kStiffRelTol);
    EXPECT_NE(exact.find("\nExact integration by the eigen-decomposition of the rate matrix is "
                         "used\n"),
              std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(exact, m, kTallyLine));
    EXPECT_GT(std::stoi(m[1]), 4);
    EXPECT_EQ(m[2], "0");
    EXPECT_EQ(m[4], "0");
  }
}

TEST(ExactRun, MediumBenchProblemsAgreeWithStoredFits) {
  struct Case {
    const char* data;
    const char* reference;
    double rel_tol;
  };
  const Case cases[] = {
      {"bench/medium_nonstiff.dat", "tests/golden/exact/medium_nonstiff_explicit_tight.txt",
       kTightRelTol},
      {"bench/medium_stiff.dat", "tests/golden/exact/medium_stiff_stiff.txt", kStiffRelTol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ScopedTempDir dir;
    write_file("data.txt", read_file(source_path(c.data)));
    expect_same_fit(final_parameters(fit(true)),
                    stored_parameters(read_file(source_path(c.reference))), c.rel_tol);
  }
}

// Equal initial constants of consecutive reactions make the rate matrix a
// Jordan block: the first integrations take the shifted exponentials (and are
// counted),
// and the fit ends where it ends from distinct starting values.
TEST(ExactRun, FitStartingOnAJordanBlockTakesTheFallback) {
  ScopedTempDir dir;
  std::string data = read_file(source_path("examples/consecutive/data.txt"));
  const std::string second = "\n2 3 0.2\n";
  ASSERT_NE(data.find(second), std::string::npos);
  write_file("data.txt", data);
  const std::vector<Fitted> distinct = final_parameters(fit(true));
  data.replace(data.find(second), second.size(), "\n2 3 0.5\n");
  write_file("data.txt", data);
  const std::string results = fit(true);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(results, m, kTallyLine));
  EXPECT_EQ(m[2], "0");  // the rate constants stay positive: no Padé exponentials
  EXPECT_GE(std::stoi(m[4]), 1);
  EXPECT_LT(std::stoi(m[4]), std::stoi(m[1]));
  expect_same_fit(final_parameters(results), distinct, kTightRelTol);
}

// Wide-span stiff chains, noise-free data (tests/data/exact, made by
// bench/make-chain: 1 → 2 → 3 with k = (1e4, 1) from (1.5e4, 1.5), times
// 1e-5 .. 10; 1 → 2 → 3 → 4 with k = (1e4, 1, 1e-4), 31 times 10^(j/3),
// tolerances 1e-15 1e-10 1e-12, with --robust). Component 1 falls to 1e-20
// and below while the others are near 1: the eigenvectors' rounding of 1e-16
// made it negative, pass 1's 1/y² weights blew that up, and the fits failed
// (exit 4 with k1 near 1e18, or a blamed negative rate constant). The
// shifted exponentials keep each value relative to itself: both passes end
// at the true constants.
TEST(ExactRun, WideSpanChainsFitTheirTrueConstants) {
  struct Case {
    const char* data;
    const char* options;
    std::vector<double> truth;
  };
  const Case cases[] = {
      {"tests/data/exact/wide_chain3.dat", "", {1e4, 1.0}},
      {"tests/data/exact/wide_chain4.dat", "--robust", {1e4, 1.0, 1e-4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ScopedTempDir dir;
    write_file("data.txt", read_file(source_path(c.data)));
    const testing_support::CommandRun run =
        run_command(std::string("-q -m exact ") + c.options + " data.txt -o results.txt");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string results = read_file("results.txt");
    const std::vector<Fitted> rows = final_parameters(results);
    ASSERT_EQ(rows.size(), 2 * c.truth.size());
    for (const Fitted& f : rows) {
      SCOPED_TRACE(testing::Message() << "pass " << f.pass << " k" << f.k);
      const double truth = c.truth[static_cast<std::size_t>(f.k - 1)];
      EXPECT_LE(std::fabs(f.value - truth), 1e-5 * truth) << f.value;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(results, m, kTallyLine));
    EXPECT_GE(std::stoi(m[5]), 1);  // the lost concentrations are counted
  }
}

// A negative rate constant makes the solution grow without bound: the
// message names the reaction and its constant rather than guessing.
TEST(ExactRun, OverflowNamesTheNegativeRateConstant) {
  ScopedTempDir dir;
  std::string data = read_file(source_path("examples/first_order/data.txt"));
  const std::string reaction = "\n1 2 0.5\n";
  ASSERT_NE(data.find(reaction), std::string::npos);
  data.replace(data.find(reaction), reaction.size(), "\n1 2 -400\n");
  write_file("data.txt", data);
  const testing_support::CommandRun run = run_command("-q -m exact data.txt -o results.txt");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("the rate constant of a reaction from component 1 to component 2 is "
                         "negative (-400)"),
            std::string::npos)
      << run.err;
}

}  // namespace
