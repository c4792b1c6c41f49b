// The problem file's reader: a full file read into the problem it describes
// (checked by hand), the located message of each kind of bad input, and the
// first-order example read both ways into the same problem.
#include "input/problem_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "input/data_file.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

using testing_support::write_file;

// The problem file of the format's description, with a third reaction that
// shares k1 and a second experiment measuring one other species.
const char* const kExample = R"(title = "alpha-pinene isomerisation, 189.5 C"
time_unit = "min"
concentration_unit = "%"
species = ["pinene", "dipentene", "alloocimene", "pyronene", "dimer"]

[[reactions]]
equation = "pinene -> dipentene"
k = 5.9e-5
bounds = [1e-8, 1.0]

[[reactions]]
equation = "alloocimene <=> pyronene"
k = [2.5e-5, 1e-6]
fixed = [false, true]

[[reactions]]
equation = "pinene -> alloocimene"
name = "k1"
k = 5.9e-5
bounds = [1e-8, 1.0]

[[experiments]]
name = "run 1"
initial = { pinene = 100 }
data = "pinene.csv"
sigma = { absolute = 0.1, relative = 0.02 }

[[experiments]]
initial = { pinene = 50, dimer = 2.5 }
time0 = 1
data = "sub/second.csv"

[fit]
method = "bdf"
objective = "damped"
sigma_is_absolute = true
)";

// Columns in another order than the species, a missing cell, a sigma cell.
const char* const kPineneCsv =
    "time,dipentene,pinene,pinene_sigma\r\n"
    "1230,  ,80,\r\n"
    "3060,20.1,60.5,0.5\r\n";
// Two rows share the time 2: both are read as points of their own, which makes three points for
// this experiment. The value -0.25 is kept as measured and counted in negative_values.
const char* const kSecondCsv = "time,alloocimene\n1,-0.25\n2,3\n2,3.5\n";

// Googletest builds a new fixture object for each test, so the tests don't share a directory and
// the files of one can't reach another.
class ProblemFileTest : public ::testing::Test {
 protected:
  // Joins with a plain "/", and the expected data_files entry is built by the same function, so
  // the comparison below depends on this exact form of the path.
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  testing_support::ScopedTempDir dir_;
};

// Writes the problem file and both CSV files first, because one call of read_problem_file follows
// the data paths too. The checks then go from the reactions to the experiments and end with sigmas
// and weights.
TEST_F(ProblemFileTest, ReadsTheExampleIntoTheProblemItDescribes) {
  write_file(path("problem.toml"), kExample);
  write_file(path("pinene.csv"), kPineneCsv);
  // The second data path has a directory in it, relative to the problem file, which must exist
  // before the CSV is written there.
  std::filesystem::create_directory(path("sub"));
  write_file(path("sub/second.csv"), kSecondCsv);
  const input::ProblemFile file = input::read_problem_file(path("problem.toml"));
  const problem::Problem& p = file.problem;

  EXPECT_EQ(file.title, "alpha-pinene isomerisation, 189.5 C");
  EXPECT_EQ(file.time_unit, "min");
  EXPECT_EQ(file.concentration_unit, "%");
  // The order of 'species' numbers the components from 1: pinene 1, dipentene 2, alloocimene 3,
  // pyronene 4, dimer 5. The index vectors below use these numbers.
  EXPECT_EQ(p.component_names,
            (std::vector<std::string>{"pinene", "dipentene", "alloocimene", "pyronene", "dimer"}));
  // The dimer takes part in no reaction but still gets an equation, so the count is that of the
  // species list.
  EXPECT_EQ(p.num_eqns, 5);
  // Three [[reactions]] tables give four one-way reactions, since "<=>" is split into a forward
  // and a reverse one.
  EXPECT_EQ(p.num_parms, 4);
  // Read together with product below: 1 -> 2, then 3 -> 4 and its reverse 4 -> 3 side by side,
  // then 1 -> 3.
  EXPECT_EQ(p.reactant, (math::IntVector{1, 3, 4, 1}));
  EXPECT_EQ(p.product, (math::IntVector{2, 4, 3, 3}));
  // One value per one-way reaction, not per distinct constant: the shared 5.9e-5 stands at both
  // ends, and the pair of the two-way reaction fills the middle in forward, reverse order.
  EXPECT_EQ(p.parameter, (math::Vector{5.9e-5, 2.5e-5, 1e-6, 5.9e-5}));
  // Reactions without a name are numbered by their one-way position, so the first becomes k1 and
  // the pair k2 and k3. The last one asks for "k1" by name and thereby shares the constant of the
  // first.
  EXPECT_EQ(file.reaction_names, (std::vector<std::string>{"k1", "k2", "k3", "k1"}));
  EXPECT_EQ(file.reaction_equations[2], "alloocimene <=> pyronene");
  // Maps each one-way reaction to its constant, counted from 1, while the C++ vector
  // file.parameters counts from 0. The final 1 is the shared k1, so it leads to parameters[0].
  EXPECT_EQ(file.parameter_of, (math::IntVector{1, 2, 3, 1}));
  // Three distinct constants for four reactions. This is an ASSERT because the lines below index
  // the vector and must not run on a shorter one.
  ASSERT_EQ(file.parameters.size(), 3U);
  // fixed = [false, true] goes with the pair in k: the forward constant k2 is free and the reverse
  // constant k3 is held.
  EXPECT_FALSE(file.parameters[1].fixed);
  EXPECT_TRUE(file.parameters[2].fixed);
  EXPECT_EQ(file.parameters[0].bounds, std::make_pair(1e-8, 1.0));
  // The two-way reaction gives no bounds, which is kept as an empty optional rather than as some
  // default interval.
  EXPECT_FALSE(file.parameters[1].bounds.has_value());
  EXPECT_EQ(file.method, problem::Method::bdf);
  EXPECT_EQ(file.objective, input::Objective::damped);
  EXPECT_TRUE(file.sigma_is_absolute);

  // Measured: the union pinene, dipentene, alloocimene in species order.
  EXPECT_EQ(p.meas_vars, (math::IntVector{1, 2, 3}));
  // The union counts a species once, although no single CSV file has columns for the three of
  // them. The dimer has an initial value but no data, so it is not among them.
  EXPECT_EQ(p.num_meas, 3);
  EXPECT_EQ(p.num_exps, 2);
  // An experiment without a name is called after its position, counted from 1.
  EXPECT_EQ(file.experiment_names, (std::vector<std::string>{"run 1", "experiment 2"}));
  EXPECT_EQ(file.data_files[1], path("sub/second.csv"));
  // The first experiment gives no time0 and starts at 0; the second sets it to 1, which is also
  // the time of its first row.
  EXPECT_EQ(p.ti, (math::Vector{0.0, 1.0}));
  // One row per experiment, one column per species. Species that 'initial' doesn't mention start
  // at 0.
  EXPECT_EQ(p.init_vals, (math::Matrix{{100, 0, 0, 0, 0}, {50, 0, 0, 0, 2.5}}));
  // Points are counted by rows of the CSV, so a row with an empty cell and a repeated time both
  // count.
  EXPECT_EQ(p.num_pts, (math::IntVector{2, 3}));
  EXPECT_EQ(p.time(1), (math::Vector{1230, 3060}));
  EXPECT_EQ(p.time(2), (math::Vector{1, 2, 2}));
  // The CSV has dipentene before pinene, so its columns are swapped into species order here.
  // Missing values are stored as 0, and their weight of 0 is what tells them from a measured zero.
  EXPECT_EQ(p.yexp(1), (math::Matrix{{80, 0, 0}, {60.5, 20.1, 0}}));
  EXPECT_EQ(p.yexp(2), (math::Matrix{{0, 0, -0.25}, {0, 0, 3}, {0, 0, 3.5}}));

  // pinene 80 from the error model: sqrt(0.1^2 + (0.02 * 80)^2) = sqrt(2.57).
  EXPECT_NEAR(p.sigma(1)(1, 1), 1.6031219541881396, 1e-15);
  // The weight is 1/sigma², here the inverse of the 2.57 under the root above.
  EXPECT_NEAR(p.wf(1)(1, 1), 1.0 / 2.57, 1e-15);
  // dipentene 20.1 from the error model, pinene 60.5 from its own cell.
  EXPECT_NEAR(p.sigma(1)(2, 2), std::sqrt(0.01 + 0.402 * 0.402), 1e-15);
  // The cell 0.5 takes the place of the error model, which would give sqrt(0.01 + 1.21²), about
  // 1.214. Its weight is 1/0.25 = 4, exact in binary, so plain equality will do.
  EXPECT_EQ(p.sigma(1)(2, 1), 0.5);
  EXPECT_EQ(p.wf(1)(2, 1), 4.0);
  // Missing (an empty cell, a column the CSV lacks): weight and sigma 0.
  EXPECT_EQ(p.wf(1)(1, 2), 0.0);
  EXPECT_EQ(p.sigma(1)(1, 2), 0.0);
  // Alloocimene is measured in the second experiment alone. It still has a column in the first,
  // with weight 0 in its rows.
  EXPECT_EQ(p.wf(1)(1, 3), 0.0);
  // No sigma anywhere: weight 1.
  EXPECT_EQ(p.wf(2), (math::Matrix{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  // Without a sigma, measured cells have sigma 1 and weight 1 while missing ones have 0 for both,
  // so the two matrices are equal.
  EXPECT_EQ(p.sigma(2), p.wf(2));
  // One count per experiment: none in the first, the -0.25 in the second.
  EXPECT_EQ(file.negative_values, (std::vector<int>{0, 1}));
}

// A small valid problem; each bad input below changes one piece of it.
const char* const kBase = R"(species = ["a", "b"]
[[reactions]]
equation = "a -> b"
k = 0.5
[[experiments]]
initial = { a = 1 }
data = "data.csv"
)";
// Two measured values for the one rate constant of kBase, so the base problem passes the check on
// the number of values and a case fails for its own reason.
const char* const kBaseCsv = "time,b\n1,0.39\n2,0.63\n";

// One edit of the base problem and what the error must say. A case whose replace is nullptr leaves
// kBase as it is and puts its fault in the CSV; "relative sigma of a zero" changes both files.
struct BadInput {
  const char* what;
  const char* replace;             // a piece of kBase ("" for none) ...
  const char* by;                  // ... and its replacement, or text appended when replace is ""
  const char* csv;                 // the CSV, or nullptr for kBaseCsv
  // Pieces looked for one by one, so the rest of the wording may change while position, key and
  // cause stay checked.
  std::vector<std::string> parts;  // in the message
};

// Changes the first match and no later one. The empty case is taken first because find("") returns
// 0, which would put the text at the front instead of the end. A piece that isn't in kBase is
// reported as a test failure, so a later edit of kBase can't quietly turn a case into the
// unchanged problem.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text + to;
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(ProblemFileTest, NamesFileLineKeyAndCauseOfEachBadInput) {
  const std::vector<BadInput> cases = {
      {"toml syntax", "k = 0.5", "k = ", nullptr, {"problem.toml:4:", "not valid TOML"}},
      {"unknown key", "species", "specis", nullptr, {"problem.toml:1:1", "unknown key 'specis'"}},
      {"unknown key in a table",
       "",
       "[fit]\nmethd = \"exact\"\n",
       nullptr,
       {"problem.toml:9:1", "unknown key 'methd' in [fit]", "misspelt"}},
      {"unknown key in a reaction",
       "k = 0.5",
       "k = 0.5\nfixd = true",
       nullptr,
       {"problem.toml:5:1", "'fixd'", "reaction 1"}},
      {"wrong type",
       "k = 0.5",
       "k = \"fast\"",
       nullptr,
       {"problem.toml:4:5", "key 'k'", "found a string ('fast')", "expected a number"}},
      {"wrong method",
       "",
       "[fit]\nmethod = \"rk4\"\n",
       nullptr,
       {"problem.toml:9:10", "key 'method'", "rk4", "exact, bdf, explicit, stiff"}},
      {"unknown species in equation",
       "a -> b",
       "a -> c",
       nullptr,
       {"problem.toml:3:12", "\"c\"", "not in 'species' (a, b)"}},
      {"unknown species in initial",
       "{ a = 1 }",
       "{ c = 1 }",
       nullptr,
       {"problem.toml:6:13", "key 'initial'", "\"c\""}},
      {"unknown species in the CSV",
       nullptr,
       nullptr,
       "time,c\n1,2\n",
       {"data.csv:1:2", "header cell \"c\"", "not in 'species'"}},
      {"equation without arrow", "a -> b", "a = b", nullptr, {"problem.toml:3:", "does not parse"}},
      {"equation not first order",
       "a -> b",
       "a + b -> b",
       nullptr,
       {"does not parse", "one reactant and one product"}},
      {"reactant is its product", "a -> b", "a -> a", nullptr, {"problem.toml:3:", "into itself"}},
      {"duplicate reaction",
       "",
       "[[reactions]]\nequation = \"a->b\"\nk = 1\n",
       nullptr,
       {"problem.toml:9:12", "repeats reaction \"a -> b\" (line 3)"}},
      {"duplicate by reverse",
       "",
       "[[reactions]]\nequation = \"b <=> a\"\nk = [1, 2]\n",
       nullptr,
       {"repeats"}},
      {"k zero", "k = 0.5", "k = 0", nullptr, {"problem.toml:4:5", "> 0"}},
      {"k negative in a pair",
       "a -> b\"\nk = 0.5",
       "a <=> b\"\nk = [0.5, -1]",
       nullptr,
       {"problem.toml:4:11", "> 0"}},
      {"bounds not containing k",
       "k = 0.5",
       "k = 0.5\nbounds = [1, 2]",
       nullptr,
       {"problem.toml:5:10", "do not contain k"}},
      {"bounds decreasing",
       "k = 0.5",
       "k = 0.5\nbounds = [2, 0.1]",
       nullptr,
       {"problem.toml:5:10", "lower < upper"}},
      {"k pair of wrong length",
       "a -> b\"\nk = 0.5",
       "a <=> b\"\nk = [0.5]",
       nullptr,
       {"problem.toml:4:5", "two-way", "1 value", "pair"}},
      {"k pair for one way",
       "k = 0.5",
       "k = [0.5, 1]",
       nullptr,
       {"problem.toml:4:5", "found an array", "expected a number"}},
      {"shared name, other k",
       "",
       "[[reactions]]\nequation = \"b -> a\"\nname = \"k1\"\nk = 2\n",
       nullptr,
       {"problem.toml:9:12", "shares the constant 'k1'"}},
      {"non-numeric cell",
       nullptr,
       nullptr,
       "time,b\n1,0.39\n2,abc\n",
       {"data.csv:3:2", "column \"b\"", "found \"abc\"", "expected a number"}},
      {"empty time", nullptr, nullptr, "time,b\n1,0.39\n,0.5\n", {"data.csv:3:1", "its time"}},
      {"ragged row", nullptr, nullptr, "time,b\n1,0.39,7\n", {"data.csv:2:1", "3 cells"}},
      {"sigma cell zero",
       nullptr,
       nullptr,
       "time,b,b_sigma\n1,0.39,0\n2,0.5,1\n",
       {"data.csv:2:3", "b_sigma", "> 0"}},
      {"sigma column alone",
       nullptr,
       nullptr,
       "time,a,b_sigma\n1,0.39,1\n2,0.5,1\n",
       {"data.csv:1:", "b_sigma", "no column of its values"}},
      {"negative error model",
       "data = ",
       "sigma = { absolute = -1 }\ndata = ",
       nullptr,
       {"problem.toml:7:22", "key 'absolute'", ">= 0"}},
      {"zero error model",
       "data = ",
       "sigma = { relative = 0 }\ndata = ",
       nullptr,
       {"problem.toml:7:", "standard deviation of 0"}},
      {"relative sigma of a zero",
       "data = ",
       "sigma = { relative = 0.1 }\ndata = ",
       "time,b\n1,0\n2,0.5\n",
       {"data.csv:2", "0 or too small", "absolute sigma"}},
      {"times decreasing",
       nullptr,
       nullptr,
       "time,b\n2,0.39\n1,0.63\n",
       {"data.csv:3:1", "time order"}},
      {"time before time0",
       "data = ",
       "time0 = 1.5\ndata = ",
       nullptr,
       {"data.csv:2:1", "before the experiment's initial time"}},
      {"fewer values than constants",
       nullptr,
       nullptr,
       "time,b\n1,\n2,\n",
       {"problem.toml:5:", "0 measured values", "fewer than the 1 rate constants"}},
      {"data file missing",
       "data.csv",
       "nope.csv",
       nullptr,
       {"problem.toml:7:8", "cannot read the data file", "nope.csv", "relative to"}},
      {"empty data file", nullptr, nullptr, "", {"data.csv:1:1", "empty"}},
      {"header only", nullptr, nullptr, "time,b\n", {"data.csv:2:1", "no rows"}},
      {"empty species", "[\"a\", \"b\"]", "[]", nullptr, {"problem.toml:1:11", "empty list"}},
      {"duplicate species",
       "[\"a\", \"b\"]",
       "[\"a\", \"a\"]",
       nullptr,
       {"problem.toml:1:17", "\"a\" is listed twice"}},
      {"species named time",
       "[\"a\", \"b\"]",
       "[\"a\", \"time\"]",
       nullptr,
       {"problem.toml:1:17", "\"time\""}},
      {"no experiments",
       "[[experiments]]\ninitial = { a = 1 }\ndata = \"data.csv\"\n",
       "",
       nullptr,
       {"problem.toml:1:1", "no key 'experiments'"}},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    // The nullptr test must come first, since replaced takes std::string and one can't be made
    // from a null pointer.
    const std::string toml = c.replace == nullptr ? kBase : replaced(kBase, c.replace, c.by);
    // Both files are written anew for each case, so nothing is left over from the case before.
    write_file(path("problem.toml"), toml);
    write_file(path("data.csv"), c.csv == nullptr ? kBaseCsv : c.csv);
    try {
      input::read_problem_file(path("problem.toml"));
      // Reached when the call returns without throwing. The failure is recorded and the loop goes
      // on, so one run shows every case that is wrongly accepted.
      ADD_FAILURE() << "no error for:\n" << toml;
    } catch (const platform::Error& error) {
      // These errors in the input share exit status 3, whether the fault is in the TOML or in the
      // CSV.
      EXPECT_EQ(error.exit_status(), 3);
      const std::string message = error.what();
      for (const std::string& part : c.parts) {
        EXPECT_NE(message.find(part), std::string::npos)
            << "\"" << part << "\" not in: " << message;
      }
    }
  }
}

// The blank lines stand after the header and at the end, and neither becomes a row: yexp has two
// rows, for the times 1 and 2.
TEST_F(ProblemFileTest, CountsNegativeValuesAndIgnoresBlankLines) {
  write_file(path("problem.toml"), kBase);
  write_file(path("data.csv"), "time,b\n\n1,-0.39\n2,-1e-3\n\n");
  const input::ProblemFile file = input::read_problem_file(path("problem.toml"));
  // Braces make this a vector with the single element 2, one experiment with two negative values,
  // and not a vector of length 2.
  EXPECT_EQ(file.negative_values, std::vector<int>{2});
  EXPECT_EQ(file.problem.yexp(1), (math::Matrix{{-0.39}, {-1e-3}}));
}

TEST_F(ProblemFileTest, AMissingProblemFileIsNamed) {
  try {
    input::read_problem_file(path("absent.toml"));
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.exit_status(), 3);
    // The search starts at the file's own name, because the directory before it differs from run
    // to run.
    EXPECT_NE(std::string(error.what()).find("absent.toml: cannot read the problem file"),
              std::string::npos)
        << error.what();
  }
}

// examples/first_order/data.txt as a problem file: the network, the
// experiments and the initial constants are the data file's; a relative
// sigma of 1 gives its weights 1/y² bit for bit.
TEST_F(ProblemFileTest, TheFirstOrderExampleReadsAsItsDataFile) {
  write_file(path("problem.toml"), R"(species = ["c1", "c2"]
[[reactions]]
equation = "c1 -> c2"
k = 0.5
[[experiments]]
initial = { c1 = 1 }
data = "data.csv"
sigma = { relative = 1 }
)");
  write_file(path("data.csv"), "time,c2\n1,0.39\n2,0.63\n3,0.78\n4,0.86\n");
  // Keeps the problem record alone, as the data file has no titles, names or bounds to compare.
  const problem::Problem file = input::read_problem_file(path("problem.toml")).problem;

  platform::TextFile text;
  // The data file is read in two steps on the same TextFile: the header opens it and gives the
  // sizes, then the body reads on from there. The order can't be changed.
  const problem::Problem header =
      input::read_data_header(text, testing_support::source_path("examples/first_order/data.txt"));
  const problem::Problem data = input::read_problem_body(text, header, {});

  EXPECT_TRUE(file.network() == data.network());
  EXPECT_TRUE(file.experiments() == data.experiments());
  EXPECT_EQ(file.parameter, data.parameter);
  // Compared with ==, not with a tolerance: for 0.39 both readers must arrive at the same double
  // near 6.5746, down to the last bit.
  EXPECT_EQ(file.wf, data.wf);
  EXPECT_EQ(file.num_contls, data.num_contls);
}

}  // namespace
