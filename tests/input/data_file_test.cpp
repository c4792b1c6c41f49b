// The data-file reader: the example layout field by field, its variants, the
// weighting notes, and the located errors of broken or hostile files.
#include "input/data_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "input/value_reader.h"
#include "platform/fatal.h"
#include "platform/results_file.h"
#include "problem/problem.h"
#include "reports/reports.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Feeds the data-file reader small texts built from one example and checks the resulting problem,
// the notes in the results file or the exact error message. Most tests change a line of the
// example with example_with and pass the text to read_problem_text, which writes it to disk and
// runs the header and body reads in that order. Failures go through expect_read_fails, which does
// the same in a child process, because a failed read ends the process. What the two processes
// share is the directory: the parent reads the child's error and results files after it has
// exited.
const char* const kDataName = "data.txt";
const char* const kResultsName = "results.txt";

// The example data file: two components, one reaction 1 -> 2, one experiment
// with four points of component 2, 11 output points.
const std::vector<std::string> kExampleLines = {
    "First order reaction of component 1 to component 2, test data",
    "December 2006",
    "absolute tolerance, relative tolerance, initial step size",
    "1e-8 1e-6 0.01",
    "convergence criteria: Newton-Raphson, quasilinearization",
    "1e-5 1e-5",
    "equations, measured variables, parameters, experiments, output points",
    "2 1 1 1 11",
    "measured variables",
    "2",
    "reactant, product, initial rate constant",
    "1 2 0.5",
    "number of points in each experiment",
    "4",
    "experiment 1: initial time, initial values, then time and measurement of each point",
    "0",
    "1 0",
    "1 0.39",
    "2 0.63",
    "3 0.78",
    "4 0.86",
};

// The example with line `number` (from 1) replaced by `text`; every line ends with "\n".
std::string example_with(int number = 0, const std::string& text = "") {
  // The default number 0 matches no line and gives the example unchanged. The replacement may hold
  // line feeds of its own, which moves the later lines down.
  std::string file;
  for (std::size_t i = 0; i < kExampleLines.size(); ++i) {
    file += static_cast<int>(i) + 1 == number ? text : kExampleLines[i];
    file += "\n";
  }
  return file;
}

// The lines after the removed one move up, so an error message counts them one lower than
// kExampleLines does.
std::string example_without(int number) {
  std::string file;
  for (std::size_t i = 0; i < kExampleLines.size(); ++i) {
    if (static_cast<int>(i) + 1 != number) file += kExampleLines[i] + "\n";
  }
  return file;
}

// Call this on text whose line ends are still LF alone; a second pass would put another CR before
// each line feed.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The whole run-sequence path: header, empty results file, body.
problem::Problem read_problem_text(const std::string& text) {
  // Both files are written before the reader starts, and the results file is emptied so that a
  // check on it sees the notes of this read alone. The same TextFile then serves both reads: the
  // body goes on from the place where the header stopped.
  write_file(kDataName, text);
  write_file(kResultsName, "");
  platform::TextFile file;
  problem::Problem header = input::read_data_header(file, kDataName);
  return input::read_problem_body(file, std::move(header), [](const std::string& notes) {
    platform::append_results(kResultsName, notes);
  });
}

// Runs `text` through the reader in a child process, which must end with exit
// status 1 within a second and leave `message` in the error file.
void expect_read_fails(const std::string& text, const std::string& message) {
  testing_support::ConsoleCapture console("");
  // The time limit guards against work that grows with a number in the file instead of with its
  // size. A count of 2000000000 in a file of 21 lines has to fail as fast as a misspelt value.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { read_problem_text(text); }),
              ::testing::ExitedWithCode(1), "");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took.count(), 1.0);
  // The whole file is compared, so a second message or any extra text fails the test too.
  EXPECT_EQ(read_file(platform::kErrorFileName), message + "\n");
}

// The tests use the same relative file names, so each needs a directory of its own; GoogleTest
// builds a new fixture object, and with it a new directory, for every test.
class DataFile : public ::testing::Test {
 protected:
  testing_support::ScopedTempDir dir_;
};

TEST_F(DataFile, ExampleReadsFieldByField) {
  const problem::Problem p = read_problem_text(example_with());
  EXPECT_EQ(p.datafile, kDataName);
  // The title and the date keep their line feed, so code that prints them must not add another.
  EXPECT_EQ(p.datatitle, kExampleLines[0] + "\n");
  EXPECT_EQ(p.datadate, "December 2006\n");
  EXPECT_EQ(p.abs_tol, 1e-8);
  EXPECT_EQ(p.rel_tol, 1e-6);
  EXPECT_EQ(p.h_init, 0.01);
  EXPECT_EQ(p.conv_nr, 1e-5);
  EXPECT_EQ(p.conv_ql, 1e-5);
  EXPECT_EQ(p.num_eqns, 2);
  EXPECT_EQ(p.num_meas, 1);
  EXPECT_EQ(p.num_parms, 1);
  EXPECT_EQ(p.num_contls, 0);
  EXPECT_EQ(p.num_exps, 1);
  EXPECT_EQ(p.num_out_points, 11);
  EXPECT_EQ(p.meas_vars, math::IntVector{2});
  EXPECT_EQ(p.reactant, math::IntVector{1});
  EXPECT_EQ(p.product, math::IntVector{2});
  EXPECT_EQ(p.parameter, math::Vector{0.5});
  EXPECT_EQ(p.num_pts, math::IntVector{4});
  EXPECT_EQ(p.ti, math::Vector{0});
  EXPECT_EQ(p.init_vals, (math::Matrix{{1, 0}}));
  ASSERT_EQ(p.time.size(), 1);
  EXPECT_EQ(p.time(1), (math::Vector{1, 2, 3, 4}));
  // Numbers are built digit by digit: "0.78" is 0 + 7/10 + 8/100, one ulp
  // below the double nearest to 0.78.
  const double y[] = {0.0 + 3.0 / 10.0 + 9.0 / 100.0, 0.0 + 6.0 / 10.0 + 3.0 / 100.0,
                      0.0 + 7.0 / 10.0 + 8.0 / 100.0, 0.0 + 8.0 / 10.0 + 6.0 / 100.0};
  EXPECT_NE(y[2], 0.78);
  ASSERT_EQ(p.yexp.size(), 1);
  EXPECT_EQ(p.yexp(1), (math::Matrix{{y[0]}, {y[1]}, {y[2]}, {y[3]}}));
  ASSERT_EQ(p.wf.size(), 1);
  // The weights are built from y rather than from decimal literals. With 0.78 in place of y[2] the
  // last bits could differ and the exact comparison would fail.
  EXPECT_EQ(p.wf(1), (math::Matrix{{1.0 / (y[0] * y[0])},
                                   {1.0 / (y[1] * y[1])},
                                   {1.0 / (y[2] * y[2])},
                                   {1.0 / (y[3] * y[3])}}));
  EXPECT_EQ(read_file(kResultsName), "");  // no zero value, no note
  EXPECT_TRUE(input::find_problem_faults(p, reports::equally_spaced_line_bytes).empty());
}

// Layouts that must read exactly like the example.
TEST_F(DataFile, EquivalentLayoutsReadAlike) {
  const problem::Problem example = read_problem_text(example_with());
  std::string merged_heading;  // heading text after the last value of a group
  for (std::size_t i = 0; i < kExampleLines.size(); ++i) {
    if (i == 5) {
      merged_heading += "1e-5 1e-5 " + kExampleLines[6] + "\n";
      ++i;
    } else {
      merged_heading += kExampleLines[i] + "\n";
    }
  }
  std::string merged_dashes = example_with(10, "2 -- reactions");
  const std::string reaction_heading = kExampleLines[10] + "\n";
  merged_dashes.erase(merged_dashes.find(reaction_heading), reaction_heading.size());
  struct Case {
    const char* name;
    std::string text;
  };
  // Counts in the header are cut to whole numbers, so "2.9 1 1 1.7 11.99" gives 2, 1, 1, 1 and 11,
  // and #B is 11 as well. The tolerances and the initial concentrations may run over two lines.
  // Text after the last measured value is not read, which is why an unclosed brace and quote there
  // do no harm.
  const Case cases[] = {
      {"CR LF line ends", with_crlf(example_with())},
      {"group over two lines", example_with(4, "1e-8\n  1e-6\t0.01")},
      {"blanks before the line end", example_with(8, "2 1 1 1 11 \t ")},
      {"blanks after a reaction", example_with(12, "1 2 0.5   ")},
      {"blanks after the point counts", example_with(14, "4  ")},
      {"comma separated", example_with(4, "1e-8,1e-6,0.01")},
      {"hexadecimal count", example_with(8, "2 1 1 1 #B")},
      {"fraction in a count", example_with(8, "2.9 1 1 1.7 11.99")},
      {"heading text after the last value", merged_heading},
      {"text after the last measured value", example_with() + "notes {{{ \"unclosed\n#"},
      {"initial concentrations over two lines", example_with(17, "1\n  0")},
      {"tabs and commas between the values of a point", example_with(18, "1\t0.39,")},
      {"lone CRs beside a blank", example_with(18, "1\r \r0.39")},
      {"a remark after the last value", example_with(21, "4 0.86   # -- end, 5 more --")},
      {"a heading beginning with signs after the last value", merged_dashes},
      {"no line end at the end", example_with().substr(0, example_with().size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    problem::Problem p = read_problem_text(c.text);
    EXPECT_EQ(p.datatitle, example.datatitle);
    // A case passes when the whole problem equals the example, so a new field that takes part in
    // the comparison is covered here without further code.
    EXPECT_TRUE(p == example);
  }
}

// Three components, two measured, two reactions, two experiments of 2 and 3
// points: the ragged tables and the index order of every field.
const char* const kTwoExperiments =
    "title\ndate\nh\n1e-8 1e-6 0.01\nh\n1e-5 1e-5\nh\n3 2 2 2 5\nh\n2 3\nh\n"
    "1 2 0.5\n2 3 0.25\nh\n2 3\n"
    "experiment 1\n0\n1 0 0\n1 0.5 0.1\n2 0.25 0.2\n"
    "experiment 2\n0.5\n2 0 0\n1 1.5 0.25\n2 1 0.5\n3 0.5 0.75\n";

TEST_F(DataFile, TwoExperimentsFillRaggedTablesInOrder) {
  const problem::Problem p = read_problem_text(kTwoExperiments);
  EXPECT_EQ(p.meas_vars, (math::IntVector{2, 3}));
  EXPECT_EQ(p.reactant, (math::IntVector{1, 2}));
  EXPECT_EQ(p.product, (math::IntVector{2, 3}));
  EXPECT_EQ(p.parameter, (math::Vector{0.5, 0.25}));
  EXPECT_EQ(p.num_pts, (math::IntVector{2, 3}));
  EXPECT_EQ(p.ti, (math::Vector{0, 0.5}));
  EXPECT_EQ(p.init_vals, (math::Matrix{{1, 0, 0}, {2, 0, 0}}));
  ASSERT_EQ(p.time.size(), 2);
  EXPECT_EQ(p.time(1), (math::Vector{1, 2}));
  EXPECT_EQ(p.time(2), (math::Vector{1, 2, 3}));
  ASSERT_EQ(p.yexp.size(), 2);
  EXPECT_EQ(p.yexp(1), (math::Matrix{{0.5, 0.1}, {0.25, 0.2}}));
  EXPECT_EQ(p.yexp(2), (math::Matrix{{1.5, 0.25}, {1, 0.5}, {0.5, 0.75}}));
  // The indexes are experiment, point and position in meas_vars. Position 2 stands for component 3
  // here, so (2)(3, 2) belongs to the last number of the file, 0.75.
  EXPECT_EQ(p.wf(2)(3, 2), 1.0 / (0.75 * 0.75));
  EXPECT_EQ(p.wf(1)(2, 1), 1.0 / (0.25 * 0.25));

  std::string broken = kTwoExperiments;
  expect_read_fails(broken.replace(broken.find("3 0.5 0.75"), 10, "3 0.5 \"x\""),
                    "data file data.txt, line 26: yexp[2][3][2]: expected a number, found "
                    "\"\"x\"\"");
  broken = kTwoExperiments;
  expect_read_fails(broken.replace(broken.find("2 0 0"), 5, "2 0 x"),
                    "data file data.txt, line 23: init_vals[2][3]: expected a number, found \"x\"");
}

TEST_F(DataFile, ZeroMeasurementsGetUnitWeightsAndNotesInOrder) {
  std::string text = example_with(18, "1 0");
  text = text.replace(text.find("3 0.78"), 6, "3 0");
  text = text.replace(text.find("4 0.86"), 6, "4 0");
  const problem::Problem p = read_problem_text(text);
  // The usual weight 1/y^2 would be infinite for a measured 0, so those points get weight 1 and
  // one note per value. Point 2 keeps 1/0.63^2, which shows that a zero does not affect its
  // neighbours.
  EXPECT_EQ(p.wf(1), (math::Matrix{{1}, {1.0 / (0.63 * 0.63)}, {1}, {1}}));
  EXPECT_EQ(p.yexp(1)(3, 1), 0.0);
  EXPECT_EQ(read_file(kResultsName),
            "A weighting factor set equal to 1, yexp=0\n"
            "A weighting factor set equal to 1, yexp=0\n"
            "A weighting factor set equal to 1, yexp=0\n");
}

TEST_F(DataFile, MissingTitleAndDateLinesAreEmpty) {
  write_file(kDataName, "only a title");
  platform::TextFile file;
  // read_header_lines expects a file that is already open, unlike read_data_header, which opens it
  // by name. The title has no line feed here because the file ends without one.
  ASSERT_TRUE(file.open(kDataName));
  const problem::Problem p = input::read_header_lines(file, kDataName);
  EXPECT_EQ(p.datatitle, "only a title");
  EXPECT_EQ(p.datadate, "");
}

TEST_F(DataFile, BrokenFilesStopWithLineFieldAndText) {
  // The messages in the table begin with the line number, which completes this prefix.
  const std::string prefix = "data file data.txt, line ";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"unreadable value", example_with(4, "1e-8 abc 0.01"),
       "4: rel_tol: expected a number, found \"abc\""},
      {"exponent without digits", example_with(6, "1e-5 1e-x"),
       "6: conv_ql: expected a number, found \"1e-x\""},
      {"string for a number", example_with(12, "1 \"two\" 0.5"),
       "12: product[1]: expected a number, found \"\"two\"\""},
      {"list for a number", example_with(17, "{1, 0} 0"),
       "17: init_vals[1][1]: expected a number, found \"{1, 0}\""},
      {"list cut by the end", example_with().substr(0, example_with().rfind("4 0.86")) + "4 {1,",
       "21: yexp[1][4][1]: expected a number, found \"{1,\" and then the end of the file"},
      {"file ends early", example_with().substr(0, example_with().find("3 0.78")),
       "19: time[1][3]: expected a number, found the end of the file"},
      {"empty file", "", "1: abs_tol: expected a number, found the end of the file"},
      {"missing heading line", example_without(9),
       "10: meas_vars[1]: expected a number, found \"reactant,\""},
      {"count far above the data", example_with(14, "2000000000"),
       "21: time[1][5]: expected a number, found the end of the file"},
      {"huge number of equations", example_with(8, "2000000000 1 1 1 11"),
       "21: init_vals[1][11]: expected a number, found the end of the file"},
      {"count beyond int", example_with(8, "2 4294967298 1 1 11"),
       "8: num_meas: expected a count from 1 to 2147483647, found \"4294967298\""},
      {"negative count", example_with(8, "2 1 -1 1 11"),
       "8: num_parms: expected a count from 0 to 2147483647, found \"-1\""},
      {"no measured variable", example_with(8, "2 0 1 1 11"),
       "8: num_meas: expected a count from 1 to 2147483647, found \"0\""},
      {"infinite count", example_with(8, "1e400 1 1 1 11"),
       "8: num_eqns: expected a finite number, found \"1e400\""},
      {"infinite tolerance", example_with(4, "1e-8 1e-6 -1e999"),
       "4: h_init: expected a finite number, found \"-1e999\""},
      {"fraction in an index", example_with(12, "1.5 2 0.5"),
       "12: reactant[1]: expected a whole number from 1 to 2, found \"1.5\""},
      {"index beyond the components", example_with(10, "3"),
       "10: meas_vars[1]: expected a whole number from 1 to 2, found \"3\""},
      {"zero points", example_with(14, "0"),
       "14: num_pts[1]: expected a whole number from 1 to 2147483647, found \"0\""},
      {"tiny measured value", example_with(19, "2 1e-170"),
       "19: yexp[1][2][1]: a measured value too small for its weighting factor 1/y^2, "
       "found \"1e-170\""},
      {"deep nesting", example_with(4, std::string(1000000, '{')),
       "4: abs_tol: expected a number, found \"" + std::string(40, '{') + "...\""},
      {"control characters", example_with(4, std::string("1e-8 \x01\x02 0.01")),
       "4: rel_tol: expected a number, found \"\\x01\\x02\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The quoted text in a message is bounded and printable: a million braces are cut to 40 and
    // "...", and control characters appear as \x01. Code that changes the quoting has to keep
    // both.
    expect_read_fails(c.text, prefix + c.message);
  }
}

// The notes of the zero values read before a failure are in the results
// file, whichever way the reading fails.
TEST_F(DataFile, ZeroNotesBeforeAnErrorStayInTheResultsFile) {
  std::string two_zeros = example_with(18, "1 0");
  two_zeros.replace(two_zeros.find("2 0.63"), 6, "2 0");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string no_last_line = two_zeros.substr(0, two_zeros.find("4 0.86"));
  const std::vector<Case> cases = {
      {"a value", std::string(two_zeros).replace(two_zeros.find("3 0.78"), 6, "3 x"),
       "line 20: yexp[1][3][1]: expected a number, found \"x\""},
      {"the end of the file", no_last_line,
       "line 20: time[1][4]: expected a number, found the end of the file"},
      {"a comma after the last value", two_zeros.substr(0, two_zeros.size() - 1) + ",5\n",
       "line 21: yexp[1][4][1]: a comma follows the last measured value (found \"0.86,\"): write "
       "decimals with a point, and check the point counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(kResultsName, "");
    expect_read_fails(c.text, "data file data.txt, " + c.message);
    // The child has already exited with an error when this is read. Notes held back until the end
    // of a successful read would be lost, so the reader has to hand them to its callback before it
    // stops.
    EXPECT_EQ(read_file(kResultsName),
              "A weighting factor set equal to 1, yexp=0\n"
              "A weighting factor set equal to 1, yexp=0\n");
  }
}

// What the value reads alone make of `text`: the numbers read, in order.
std::vector<double> plain_reads(const std::string& text) {
  platform::TextFile file;
  // The stream reads straight from the memory of text, which must stay alive until the function
  // returns. fmemopen takes a non-const pointer, but mode "rb" does not write through it. Some C
  // libraries refuse a size of 0, so pass at least one character.
  file.adopt(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
  std::vector<double> values;
  for (;;) {
    // A read that fails is passed over without adding a number, so "0.4665x" leaves just 0.4665.
    // The loop ends at kReadEnd alone and relies on a failed read moving past its text.
    const input::ReadResult r = input::read_value(file);
    if (r.status == input::kReadEnd) return values;
    if (r.status == input::kReadOk) values.push_back(r.value.number);
  }
}

// A line whose text the value reads split, join or cut otherwise than the
// writer meant. Each case shows first what the reads alone take from the
// line (a value count the line's group does not take, or a value that is not
// the one written), which used to shift or alter every later field of a run
// that ended "converged", and then the refusal naming line, column and text,
// in the dialogue and from the command line.
TEST_F(DataFile, LinesThatWouldBeMisreadAreRefusedWithLineAndColumn) {
  struct Case {
    const char* name;
    int line;
    std::string text;
    std::vector<double> plain;  // what the reads alone take from `text`
    std::string message;
  };
  // The points with a value too many share this beginning; the line and column go before it, the
  // quoted line and the hint after it.
  const std::string point3 =
      "time[1][3] .. yexp[1][3][1]: expected 2 values for a point (its time "
      "and measured values), found 3 on the line: ";
  // Columns count from 1. When a line has too many values, the column is that of the first surplus
  // one: in "3 0,78" the comma ends the value 0 and 78 starts at column 5. When a value itself is
  // malformed, the column is where it starts, so "3 0.4665x" gives 3. The plain reads show the
  // damage: "0.7-0.8" loses its sign and becomes 0.7 and 0.8, 0x10 becomes 0 and 10, and a CR
  // inside 0.78 vanishes.
  const Case cases[] = {
      {"decimal comma in a point",
       20,
       "3 0,78",
       {3, 0, 78},
       "20, column 5: " + point3 +
           "\"3 0,78\": a decimal comma? Decimals are written with a point"},
      {"decimal comma in the initial concentrations",
       17,
       "1,5 0",
       {1, 5, 0},
       "17, column 5: init_vals[1][1] .. init_vals[1][2]: expected 2 values for the initial "
       "concentrations, found 3 on the line: \"1,5 0\": a decimal comma? Decimals are written "
       "with a point"},
      {"tab inside a value",
       20,
       "3 0.7\t8",
       {3, 0.7, 8},
       "20, column 7: " + point3 + "\"3 0.7\\x098\": a tab inside a value?"},
      {"hexadecimal as 0x",
       19,
       "2 0x10",
       {2, 0, 10},
       "19, column 3: yexp[1][2][1]: expected a number, found \"0x10\": a hexadecimal number? "
       "Those are written #1F"},
      {"letter glued to a value",
       20,
       "3 0.4665x",
       {3, 0.4665},
       "20, column 3: yexp[1][3][1]: expected a number, found \"0.4665x\": a value ends at a "
       "blank, a comma or the line end"},
      {"two decimal points",
       20,
       "3 1.2.3",
       {3, 1.2, 3},
       "20, column 3: yexp[1][3][1]: expected a number, found \"1.2.3\": a second decimal "
       "point?"},
      {"minus sign glued to a value",
       12,
       "1 2 0.5-1",
       {1, 2, 0.5, 1},
       "12, column 5: parameter[1]: expected a number, found \"0.5-1\": a blank missing before a "
       "sign?"},
      {"lower-case hexadecimal digit",
       8,
       "2 1 1 1 #Bf",
       {2, 1, 1, 1, 11},
       "8, column 9: num_out_points: expected a number, found \"#Bf\": hexadecimal digits are "
       "upper case (#1F)"},
      {"lone CR inside a number",
       20,
       "3 0.7\r8",
       {3, 0.78},
       "20, column 3: yexp[1][3][1]: a carriage return inside the number \"0.7\\x0D8\": a line "
       "end written as CR alone, or a stray control character? Line ends are LF or CR LF"},
      {"value too many in a reaction",
       12,
       "1 2 0.5 0.7",
       {1, 2, 0.5, 0.7},
       "12, column 9: reactant[1] .. parameter[1]: expected 3 values for a reaction (reactant, "
       "product, rate constant), found 4 on the line: \"1 2 0.5 0.7\": a value too many, or a "
       "count in the header too small?"},
      {"initial concentrations on the initial time's line",
       16,
       "0 1 0",
       {0, 1, 0},
       "16, column 3: ti[1]: expected 1 value for the initial time (a line of its own), found 3 "
       "on the line: \"0 1 0\": the initial concentrations go on the next line"},
      {"value too many before a heading",
       6,
       "1e-5 1e-5 5",
       {1e-5, 1e-5, 5},
       "6, column 11: conv_nr .. conv_ql: expected 2 values for the convergence criteria, found 3 "
       "on the line: \"1e-5 1e-5 5\": a value too many, or a count in the header too small?"},
      {"number glued to the next one",
       20,
       "3 0.7-0.8",
       {3, 0.7, 0.8},
       "20, column 3: yexp[1][3][1]: expected a number, found \"0.7-0.8\": a blank missing before "
       "a sign?"},
      {"value too many after the last point",
       21,
       "4 0.86 0.9",
       {4, 0.86, 0.9},
       "21, column 8: time[1][4] .. yexp[1][4][1]: expected 2 values for a point (its time and "
       "measured values), found 3 on the line: \"4 0.86 0.9\": a value too many, or a count in "
       "the header too small?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The added line feed ends the last value as it would in a file, and keeps the buffer from
    // being empty.
    const std::vector<double> plain = plain_reads(c.text + "\n");
    // The sizes must agree before the loop below indexes both vectors. Being an ASSERT, a mismatch
    // leaves the whole test and not just this case.
    ASSERT_EQ(plain.size(), c.plain.size());
    // EXPECT_DOUBLE_EQ allows 4 ulps, needed because numbers built digit by digit can miss the
    // nearest double, as 0.78 does.
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_DOUBLE_EQ(plain[i], c.plain[i]);
    const std::string text = example_with(c.line, c.text);
    const std::string message = "data file data.txt, line " + c.message;
    expect_read_fails(text, message);  // the dialogue's path: status 1
    // From the command line: the data file's status 3, the message on
    // standard error, the data's bytes kept.
    write_file(kDataName, text);
    const testing_support::CommandRun run = testing_support::run_command("-q data.txt -o r.txt");
    EXPECT_EQ(run.exit_status, 3);
    // The message is searched for within standard error, so other output around it is allowed, but
    // it must be complete up to its line feed.
    EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(kDataName), text);
  }
}

// Line ends written as CR alone make the whole file its title line.
TEST_F(DataFile, CarriageReturnLineEndsAreNamedAsTheLikelyCause) {
  std::string text = example_with();
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  // With no line feed in the file the title read consumes everything. The date is then empty and
  // the first numeric field, abs_tol, meets the end of the file while the line number is still 1.
  expect_read_fails(text,
                    "data file data.txt, line 1: abs_tol: expected a number, found the end of the "
                    "file: the file holds carriage returns without line feeds, line ends written "
                    "as CR alone? Line ends are LF or CR LF");
}

// A point or a reaction short of a value is named at its own line, not where
// the shifted values run out.
TEST_F(DataFile, ShortPointAndReactionLinesAreNamedAtTheirLine) {
  expect_read_fails(
      example_with(19, "2"),
      "data file data.txt, line 19: time[1][2] .. yexp[1][2][1]: expected 2 values on "
      "one line for a point (its time and measured values), found 1: \"2\": a value "
      "missing? Each reaction and each point is written on one line");
  expect_read_fails(example_with(12, "1 2\n\n0.5"),
                    "data file data.txt, line 12: reactant[1] .. parameter[1]: expected 3 values "
                    "on one line for a reaction (reactant, product, rate constant), found 2: "
                    "\"1 2\": a value missing? Each reaction and each point is written on one "
                    "line");
}

// The shipped examples and bench problems read whole: every measured value
// of the file, the last one as written.
TEST_F(DataFile, ShippedDataFilesRead) {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"examples", "bench"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(testing_support::source_path(dir))) {
      const std::string name = entry.path().filename().string();
      if (name == "data.txt" || entry.path().extension() == ".dat") files.push_back(entry.path());
    }
  }
  // Without this bound a wrong directory would yield an empty list, and the loop below would pass
  // without checking anything.
  ASSERT_GE(files.size(), 9U);
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = read_file(path.string());
    // The text is written to the test's own data.txt first, so the shipped file is not touched.
    const problem::Problem p = read_problem_text(text);
    EXPECT_TRUE(input::find_problem_faults(p, reports::equally_spaced_line_bytes).empty());
    const std::size_t last_line = text.find_last_not_of(" \t\r\n");
    // This cuts the last word from the file: back over trailing blanks and line ends, then to the
    // separator before the word. A text ending in "4 0.86" gives 0.86. A shipped file must
    // therefore end with its last measured value, with no remark behind it.
    const std::size_t last_word = text.find_last_of(" \t\n", last_line) + 1;
    const double last = std::stod(text.substr(last_word, last_line + 1 - last_word));
    const math::Matrix& y = p.yexp(p.num_exps);
    // std::stod gives the nearest double, while the reader adds up digits and may be an ulp or so
    // off, hence a relative tolerance of about 4.5 epsilon. It shrinks to zero for a last value of
    // 0, which must then match exactly.
    EXPECT_NEAR(y(y.rows(), y.cols()), last, 1e-15 * std::fabs(last));
  }
}

TEST_F(DataFile, UnopenableDataFileIsNamed) {
  testing_support::ConsoleCapture console("");
  for (const std::string name : {"missing.txt", ""}) {
    SCOPED_TRACE(name);
    platform::TextFile file;
    // The failed open happens in the child, so the parent's file object stays unopened.
    EXPECT_EXIT(testing_support::exit_as_entry_point([&] { input::read_data_header(file, name); }),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(platform::kErrorFileName),
              "cannot open data file \"" + name + "\": No such file or directory\n");
  }
}

TEST_F(DataFile, DirectoryAsDataFileIsRefusedWhenOpened) {
  testing_support::ConsoleCapture console("");
  std::filesystem::create_directory("adir");
  platform::TextFile file;
  // On Linux fopen accepts a directory for reading and the error appears at the first read.
  // Opening has to detect this itself, or the directory would look like an empty data file and
  // give a misleading message.
  EXPECT_EXIT(testing_support::exit_as_entry_point([&] { input::read_data_header(file, "adir"); }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(platform::kErrorFileName),
            "cannot open data file \"adir\": Is a directory\n");
}

// "4 0,86" reads 0 and stops: nothing is read after the last measured value,
// so a decimal comma there would silently become a measured 0.
TEST_F(DataFile, DecimalCommaAfterTheLastValueIsRefused) {
  // The refusal depends on the comma standing directly behind the value. In the accepted text
  // below, "4 0.86 further notes, 1, 2", a blank ends the value and the later commas do not
  // matter.
  expect_read_fails(example_with(21, "4 0,86"),
                    "data file data.txt, line 21: yexp[1][4][1]: a comma follows the last "
                    "measured value (found \"0,\"): write decimals with a point, and check the "
                    "point counts");
  // Other text after the last value still has no effect.
  EXPECT_EQ(read_problem_text(example_with(21, "4 0.86 further notes, 1, 2")),
            read_problem_text(example_with()));
}

TEST_F(DataFile, LineWithoutEndIsRefusedBeforeMemoryRunsOut) {
  const std::string endless(platform::TextFile::kMaxLineLength + 10, 'x');
  expect_read_fails(example_with(3, endless),
                    "data file data.txt, line 3: a line longer than 1048576 characters: this is "
                    "not a data file");
}

}  // namespace

namespace {

// A title of exactly 1048576 characters used to be refused with a message
// saying "longer than 1048576 characters".
TEST_F(DataFile, LinesUpToTheStatedBoundAreRead) {
  const std::string longest(platform::TextFile::kMaxLineLength, 't');
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    std::string text = example_with(3, longest);  // a heading
    // find returns the length of the old title, so its line feed stays and the title has exactly
    // the permitted length.
    text.replace(0, text.find('\n'), longest);    // the title
    // The CR makes the line one character longer on disk but must not count towards the limit. It
    // is also dropped from the stored title, as the check below expects a line feed alone.
    if (crlf) text = with_crlf(text);
    const problem::Problem p = read_problem_text(text);
    EXPECT_EQ(p.datatitle, longest + "\n");
    EXPECT_EQ(p.parameter, math::Vector{0.5});
  }
  // One character above the limit is enough for a refusal, in the title as in a heading, which
  // together with the reads above fixes the bound exactly.
  expect_read_fails(example_with(1, longest + "t"),
                    "data file data.txt, line 1: a line longer than 1048576 characters: this is "
                    "not a data file");
  expect_read_fails(example_with(5, longest + "t"),
                    "data file data.txt, line 5: a line longer than 1048576 characters: this is "
                    "not a data file");
}

}  // namespace
