// The program's start-up dialogue, run as a separate process with scripted
// answers on standard input.
#include <gtest/gtest.h>

#include <string>

#include "odeverc/sgrk23.h"
#include "reports/banner.h"
#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScopedTempDir;

TEST(Startup, ConsoleDialogueRunsInOrderUpToAMissingDataFile) {
  ScopedTempDir dir;
  const auto run = run_program("1\ncoefficients.txt\nx\nno-such-file.txt\nresults.txt\n0\n");
  EXPECT_EQ(run.exit_status, 1);
  const char* kInOrder[] = {
      "numeric functions (math)",
      "LU decomposition (LUdcmp)",
      "Test code for LU decomposition algorithims in file LUdctest\n",
      "clipped arithmetic (clipmath)",
      "End test code for clipmath\n",
      "(odeverc)",
      "Write SGRK23 coefficients to txt file? 0=NO, 1=YES \n",
      "File name for SGRK23 coefficients?-will be stored in bin. \n",
      "This program estimates parameters in networks of first order reactions\n",
      "The ODE model is developed from the reactant and product species for each reation.\n",
      "Press any key to continue",
      "Estimation of rate constants in network of first order reactions\noccurring in a batch "
      "reactor\n",
      "Data file?\n\n",
      "\nFatal run-time error:\n",
      "no-such-file.txt",
      "\n\nPress Enter...\n",
  };
  std::size_t at = 0;
  for (const char* piece : kInOrder) {
    SCOPED_TRACE(piece);
    const std::size_t found = run.console.find(piece, at);
    ASSERT_NE(found, std::string::npos) << run.console;
    at = found + 1;
  }
  EXPECT_EQ(run.console.find("File to store results in?"), std::string::npos);
  EXPECT_FALSE(file_exists("results.txt"));
  EXPECT_NE(read_file("ratefit.err").find("no-such-file.txt"), std::string::npos);
  EXPECT_EQ(read_file("coefficients.txt"),
            odeverc::sgrk23_coefficient_text(odeverc::build_sgrk23()));
}

TEST(Startup, AnswerZeroAsksNoCoefficientFileName) {
  ScopedTempDir dir;
  const auto run = run_program("0\n\nmissing.txt\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console.find("File name for SGRK23 coefficients"), std::string::npos);
}

TEST(Startup, RefusesToOverwriteTheDataFileWithResults) {
  ScopedTempDir dir;
  const std::string data = read_file(testing_support::source_path("examples/first_order/data.txt"));
  testing_support::write_file("data.txt", data);
  const auto run = run_program("0\n\ndata.txt\n./data.txt\n0\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file("data.txt"), data);
  EXPECT_NE(read_file("ratefit.err").find("data file"), std::string::npos);
}

TEST(Startup, UnwritableCoefficientFileIsFatal) {
  ScopedTempDir dir;
  const auto run = run_program("1\nno-such-dir/coef.txt\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(read_file("ratefit.err").find("no-such-dir/coef.txt"), std::string::npos);
}

// A data file that happens to carry the error file's name must survive a
// fatal error: the message then goes to the console only.
TEST(Startup, FatalErrorNeverOverwritesTheDataFile) {
  ScopedTempDir dir;
  const std::string data = "title\ndate\nheading\n1e-8 x\n";
  testing_support::write_file("ratefit.err", data);
  const auto run = run_program("0\n\nratefit.err\nresults.txt\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.console.find("rel_tol"), std::string::npos) << run.console;
  EXPECT_EQ(read_file("ratefit.err"), data);
}

// A file that fails the checks after reading stops the run at the hand-off:
// the results file, emptied first although it existed, then holds exactly
// the banner.
TEST(Startup, ResultsFileHoldsTheBannerAtTheHandOff) {
  ScopedTempDir dir;
  std::string data = read_file(testing_support::source_path("examples/first_order/data.txt"));
  data.replace(data.find("1e-8 1e-6 0.01"), 14, "1e-8 1e-6 0");
  testing_support::write_file("data.txt", data);
  testing_support::write_file("results.txt", "old results that must go\n");
  const auto run = run_program("0\n\ndata.txt\nresults.txt\n0\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file("results.txt"), reports::banner_text());
  EXPECT_NE(read_file("ratefit.err").find("h_init must be positive"), std::string::npos);
  // The banner's fifth and sixth pieces form one line.
  EXPECT_NE(reports::banner_text().find("The ODE model is developed from the reactant and "
                                        "product species for each reation.\n"),
            std::string::npos);
}

}  // namespace

namespace {

using testing_support::write_file;

const std::string kCoefficientText = odeverc::sgrk23_coefficient_text(odeverc::build_sgrk23());

std::string example_data() {
  return read_file(testing_support::source_path("examples/first_order/data.txt"));
}

// Naming the data file (not yet asked for) as the coefficient file used to
// turn it into coefficients; a file that is not a coefficient file is now
// left as it is.
TEST(CoefficientFile, RefusesToOverwriteAFileThatIsNotOne) {
  ScopedTempDir dir;
  write_file("d.txt", example_data());
  const auto run = run_program("1\nd.txt\nx\nd.txt\nr.txt\n0\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file("d.txt"), example_data());
  EXPECT_NE(read_file("ratefit.err").find("not a coefficient file written by ratefit"),
            std::string::npos)
      << read_file("ratefit.err");
  EXPECT_EQ(run.console.find("Data file?"), std::string::npos);
}

TEST(CoefficientFile, OverwritesAnEarlierCoefficientFileOrAnEmptyFile) {
  for (const std::string& old : {kCoefficientText.substr(0, 40) + "\nstale\n", std::string()}) {
    SCOPED_TRACE(old);
    ScopedTempDir dir;
    write_file("c.txt", old);
    const auto run = run_program("1\nc.txt\nx\nmissing.txt\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file("c.txt"), kCoefficientText);
    EXPECT_NE(read_file("ratefit.err").find("missing.txt"), std::string::npos);
  }
}

// The coefficient file of this run can be neither read as the data nor
// emptied as the results file.
TEST(CoefficientFile, DataAndResultsFilesMustNotNameIt) {
  struct Case {
    const char* name;
    const char* answers;
    const char* message;
  };
  const Case cases[] = {
      {"data file", "1\nc.txt\nx\n./c.txt\nr.txt\n0\n",
       "data file \"./c.txt\" is the coefficient file"},
      {"results file", "1\nc.txt\nx\nd.txt\nc.txt\n0\n",
       "results file \"c.txt\" is the coefficient file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file("d.txt", example_data());
    const auto run = run_program(c.answers);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file("c.txt"), kCoefficientText);
    EXPECT_EQ(read_file("d.txt"), example_data());
    EXPECT_NE(read_file("ratefit.err").find(c.message), std::string::npos)
        << read_file("ratefit.err");
  }
}

}  // namespace
