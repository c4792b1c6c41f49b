// Whole fits with the BDF engine (RATEFIT_METHOD=bdf) on the examples and the
// small and medium bench problems: the fitted rate constants and their
// standard deviations against those of the stiff reference method (and of the
// explicit one where it finishes quickly), and the results file naming the
// engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;
using testing_support::source_path;
using testing_support::write_file;

// Agreement with the reference methods. Pass 2 (unit weights) is the fit's
// result; pass 1 weights each value by 1/y², so values near the absolute
// tolerance (1e-8) steer it, and there the second-order stiff method's own
// error shows (it differs as much from the explicit method, which the BDF
// engine matches to 3e-5 or better on both passes).
constexpr double kFinalRateTol = 1e-4;
constexpr double kFirstPassStiffRateTol = 1e-3;
constexpr double kDeviationTol = 1e-3;

struct Case {
  const char* name;
  const char* data;         // in the source tree
  bool explicit_reference;  // tests/data/<name>.explicit_fit.txt exists too
};

constexpr Case kCases[] = {
    {"first_order", "examples/first_order/data.txt", true},
    {"consecutive", "examples/consecutive/data.txt", true},
    {"stiff_chain", "examples/stiff_chain/data.txt", false},
    {"small_nonstiff", "bench/small_nonstiff.dat", true},
    {"small_stiff", "bench/small_stiff.dat", false},
    {"medium_nonstiff", "bench/medium_nonstiff.dat", true},
    {"medium_stiff", "bench/medium_stiff.dat", false},
};

// One row of a "Final Parameters and Statistics" table.
struct Fitted {
  int pass;
  int k;
  double value;
  double deviation;
};

std::vector<Fitted> final_tables(const std::string& results) {
  std::vector<Fitted> rows;
  std::istringstream in(results);
  std::string line;
  int pass = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Final Parameters and Statistics", 0) != 0) continue;
    ++pass;
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Fitted f{pass, 0, 0.0, 0.0};
      if (!(fields >> f.k >> f.value >> f.deviation)) break;
      rows.push_back(f);
    }
  }
  return rows;
}

// The tables of tests/data/<name>.<method>_fit.txt (from the reference
// method's results file, 6 significant digits).
std::vector<Fitted> reference(const std::string& name, const std::string& method) {
  std::istringstream in(read_file(source_path("tests/data/" + name + "." + method + "_fit.txt")));
  std::vector<Fitted> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Fitted f{};
    fields >> f.pass >> f.k >> f.value >> f.deviation;
    rows.push_back(f);
  }
  return rows;
}

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

class BdfFitTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RATEFIT_METHOD", "bdf", 1); }
  void TearDown() override { unsetenv("RATEFIT_METHOD"); }
};

TEST_F(BdfFitTest, FitsAgreeWithTheReferenceMethods) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file("data.txt", read_file(source_path(c.data)));
    // No integrator answer: the variable has chosen.
    const testing_support::ProgramRun run = run_program("0\n\ndata.txt\nresults.txt\n");
    ASSERT_EQ(run.exit_status, 0) << run.console;
    EXPECT_EQ(run.console.find("0 for Explicit method or 1 for Stiff method"), std::string::npos);
    const std::string results = read_file("results.txt");
    EXPECT_NE(results.find("\nVariable-order BDF integration method (SUNDIALS CVODE, analytic "
                           "Jacobians) is used\n"),
              std::string::npos);
    const std::vector<Fitted> fitted = final_tables(results);
    for (const char* method : {"stiff", "explicit"}) {
      const bool stiff = std::string(method) == "stiff";
      if (!stiff && !c.explicit_reference) continue;
      SCOPED_TRACE(std::string("against the ") + method + " method");
      const std::vector<Fitted> expected = reference(c.name, method);
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(fitted.size(), expected.size());
      for (std::size_t i = 0; i < fitted.size(); ++i) {
        const Fitted& f = fitted[i];
        const Fitted& e = expected[i];
        ASSERT_EQ(f.pass, e.pass);
        ASSERT_EQ(f.k, e.k);
        const double rate_tol = stiff && f.pass == 1 ? kFirstPassStiffRateTol : kFinalRateTol;
        EXPECT_LE(relative(f.value, e.value), rate_tol)
            << "pass " << f.pass << ", k" << f.k << ": " << f.value << " against " << e.value;
        EXPECT_LE(relative(f.deviation, e.deviation), kDeviationTol)
            << "pass " << f.pass << ", sd of k" << f.k << ": " << f.deviation << " against "
            << e.deviation;
      }
    }
  }
}

// Two searches whose undamped Newton-Raphson steps overshoot past zero, after
// which every method's integration overflows: the first-order example started
// at k = 10 (the optimum is about 0.5), and a chain of 40 components
// (bench/make-chain -n 40 --span 1.5: estimates 1.1 k, noise-free values down to 1e-100
// weighted 1/y² in pass 1). The message used to blame the integration alone
// ("the rate constants or concentrations are too large"); it now names the
// negative constant as the search's divergence (the chain's constants
// overshoot too, and grow 1e10-fold from there), and in the chain the values
// below the absolute tolerance as its likely cause.
TEST_F(BdfFitTest, OvershootingSearchIsNamedAsTheCauseOfTheOverflow) {
  struct Overshoot {
    const char* name;
    const char* method;
    std::vector<std::string> pieces;  // in this order
    const char* absent;
  };
  const Overshoot cases[] = {
      {"first_order",
       "bdf",
       {"(pass 1, iteration 2); rate constant 1 has become negative (-1",
        ", initial estimate 10), which makes the concentrations grow exponentially: the search "
        "has diverged"},
       "likely cause"},
      {"first_order",
       "exact",
       {"(pass 1, iteration 2); rate constant 1 has become negative (-1",
        ", initial estimate 10), which makes the concentrations grow exponentially: the search "
        "has diverged"},
       "likely cause"},
      {"first_order",
       "stiff",
       {"(pass 1, iteration 2); rate constant 1 has become negative (-1",
        ", initial estimate 10), which makes the concentrations grow exponentially: the search "
        "has diverged"},
       "likely cause"},
      {"chain40",
       "bdf",
       {"BDF engine (CVODE): experiment 1, the sensitivity equations", "(pass 1, iteration ",
        "; rate constant ", "the search has diverged",
        "; likely cause: 254 of the 1200 measured values lie below "
        "the absolute tolerance 1e-08, where the model values are only about that accurate, yet "
        "pass 1 weights them by 1/y^2: write them as 0 (weight 1)\n"},
       nullptr},
  };
  for (const Overshoot& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.method);
    ScopedTempDir dir;
    std::string data;
    if (std::string(c.name) == "first_order") {
      data = read_file(source_path("examples/first_order/data.txt"));
      data.replace(data.find("\n1 2 0.5\n"), 9, "\n1 2 10\n");
    } else {
      data = read_file(source_path("tests/data/chain40_bdf.dat"));
    }
    write_file("data.txt", data);
    const testing_support::CommandRun run =
        testing_support::run_command(std::string("-q -m ") + c.method + " data.txt -o r.txt");
    EXPECT_EQ(run.exit_status, 1);
    // Thrown on a worker thread (for the BDF engine) and reported at the
    // entry point: the error file after its first line holds the message
    // that standard error shows.
    const std::string error_file = read_file("r.txt.err");
    const std::string message = error_file.substr(error_file.find('\n') + 1);
    EXPECT_NE(run.err.find("\nFatal run-time error:\n" + message + "\n"), std::string::npos)
        << run.err;
    std::size_t at = 0;
    for (const std::string& piece : c.pieces) {
      at = run.err.find(piece, at);
      ASSERT_NE(at, std::string::npos) << piece << "\nin: " << run.err;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(run.err.find(c.absent), std::string::npos) << run.err;
    }
  }
}

TEST_F(BdfFitTest, UnknownMethodNameEndsTheRun) {
  ScopedTempDir dir;
  setenv("RATEFIT_METHOD", "implicit", 1);
  write_file("data.txt", read_file(source_path("examples/first_order/data.txt")));
  const testing_support::ProgramRun run = run_program("0\n\ndata.txt\nresults.txt\n\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(read_file("ratefit.err")
                .find("environment variable RATEFIT_METHOD=\"implicit\": not an integration method "
                      "(explicit, stiff, bdf or exact)"),
            std::string::npos);
}

}  // namespace
