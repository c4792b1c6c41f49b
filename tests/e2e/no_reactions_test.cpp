// A network without reactions (P = 0): nothing to fit, so every method must
// finish with the model as given (the initial concentrations, constant in
// time), its sum of squares, and as many degrees of freedom as measured
// values. The sanitizer build once stopped every method here, in the LU
// decomposition of the 0 x 0 normal matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::ScopedTempDir;
using testing_support::write_file;

// Three components, components 1 and 3 measured, two experiments.
constexpr int kExperiments = 2;
constexpr int kPoints = 3;
constexpr int kMeasured = 2;
constexpr double kInitial[kExperiments][3] = {{1.0, 0.0, 0.5}, {2.0, 0.25, 0.125}};
constexpr double kTimes[kExperiments][kPoints] = {{1, 2, 4}, {0.5, 1.5, 3}};
// Measured values of components 1 and 3 at each point.
constexpr double kMeasuredValues[kExperiments][kPoints][kMeasured] = {
    {{0.875, 0.5}, {1.125, 0.625}, {1.0, 0.25}},
    {{2.5, 0.125}, {1.75, 0.0625}, {2.0, 0.25}},
};
constexpr int kMeasuredComponent[kMeasured] = {1, 3};

std::string data_text() {
  std::string text =
      "No reactions: the concentrations stay as they start\n"
      "test data\n"
      "absolute tolerance, relative tolerance, initial step size\n"
      "1e-10 1e-8 0.01\n"
      "convergence criteria: Newton-Raphson, quasilinearization\n"
      "1e-6 1e-6\n"
      "equations, measured variables, parameters, experiments, output points\n"
      "3 2 0 2 5\n"
      "measured variables\n"
      "1 3\n"
      "reactant, product, initial rate constant\n"
      "number of points in each experiment\n"
      "3 3\n";
  for (int e = 0; e < kExperiments; ++e) {
    text += "experiment\n0\n";
    text += std::to_string(kInitial[e][0]) + " " + std::to_string(kInitial[e][1]) + " " +
            std::to_string(kInitial[e][2]) + "\n";
    for (int i = 0; i < kPoints; ++i) {
      text += std::to_string(kTimes[e][i]) + " " + std::to_string(kMeasuredValues[e][i][0]) + " " +
              std::to_string(kMeasuredValues[e][i][1]) + "\n";
    }
  }
  return text;
}

// The sum of squares of the model as given: each measured value against its
// experiment's initial concentration.
double expected_sum_of_squares() {
  double sum = 0.0;
  for (int e = 0; e < kExperiments; ++e) {
    for (int i = 0; i < kPoints; ++i) {
      for (int k = 0; k < kMeasured; ++k) {
        const double d = kMeasuredValues[e][i][k] - kInitial[e][kMeasuredComponent[k] - 1];
        sum += d * d;
      }
    }
  }
  return sum;
}

// The numbers after "<label>=" in the results file, in order (one per pass).
std::vector<double> figures(const std::string& results, const std::string& label) {
  std::vector<double> out;
  const std::regex pattern("^" + label + R"( *=(\S+)$)");
  std::istringstream in(results);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, pattern)) out.push_back(std::stod(m[1]));
  }
  return out;
}

class NoReactions : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedTempDir dir_;
};

TEST_P(NoReactions, FitEndsWithTheModelAsGivenAndEveryValueAFreeDegree) {
  const std::string method = GetParam();
  write_file("data.txt", data_text());
  const testing_support::CommandRun run = run_command("-q data.txt -m " + method + " -o r.txt");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string results = read_file("r.txt");
  const double ss = expected_sum_of_squares();
  const double values = kExperiments * kPoints * kMeasured;
  const std::vector<double> sums = figures(results, "residual sum of squares");
  const std::vector<double> freedom = figures(results, "degrees of freedom");
  const std::vector<double> variance = figures(results, "variance");
  ASSERT_EQ(sums.size(), 2U) << results;  // one per pass
  ASSERT_EQ(freedom.size(), 2U);
  ASSERT_EQ(variance.size(), 2U);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass + 1);
    EXPECT_NEAR(sums[pass], ss, 1e-5 * ss);  // printed to 6 digits
    EXPECT_EQ(freedom[pass], values);
    EXPECT_NEAR(variance[pass], ss / values, 1e-5 * ss / values);
  }
  // The calculated solutions hold the initial concentrations at every time.
  EXPECT_NE(results.find("   1,           0.5,            2,        0.125\n"), std::string::npos)
      << results;
}

// Every output and search option on top: the same figures, nothing refused.
TEST_P(NoReactions, EveryOutputAndSearchOptionTakesTheEmptyParameterSet) {
  const std::string method = GetParam();
  write_file("data.txt", data_text());
  const testing_support::CommandRun run =
      run_command("-q data.txt -m " + method +
                  " -o r.txt --robust --profile --starts 3 --json r.json --csv tables "
                  "--report r.html");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::is_regular_file("r.json"));
  EXPECT_TRUE(std::filesystem::is_regular_file("r.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file("tables/parameters.csv"));
  const nlohmann::json json = nlohmann::json::parse(read_file("r.json"));
  ASSERT_EQ(json.at("passes").size(), 2U);
  for (const nlohmann::json& pass : json.at("passes")) {
    EXPECT_TRUE(pass.at("parameters").empty());
    EXPECT_EQ(pass.at("statistics").at("degrees_of_freedom"), kExperiments * kPoints * kMeasured);
  }
  const std::vector<double> sums = figures(read_file("r.txt"), "residual sum of squares");
  ASSERT_EQ(sums.size(), 2U);
  EXPECT_NEAR(sums[1], expected_sum_of_squares(), 1e-5 * expected_sum_of_squares());
}

INSTANTIATE_TEST_SUITE_P(EveryMethod,
                         NoReactions,
                         ::testing::Values("explicit", "stiff", "bdf", "exact"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace
