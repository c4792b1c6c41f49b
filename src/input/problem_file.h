// Reading a problem file: a TOML description of the network, the experiments
// (each with its data in a CSV file beside it) and the fit, into the same
// problem::Problem the data file gives, plus what only a problem file says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "math/one_based.h"
#include "problem/method.h"
#include "problem/problem.h"

namespace input {

// The objective a problem file asks the fit for.
enum class Objective {
  least_squares,
  damped,
};

// One rate constant of the file: a reaction's `name`, or the default kj of
// the first reaction that has it. Reactions with the same name share it.
struct FileParameter {
  std::string name;
  double estimate = 0.0;                            // the initial estimate, > 0
  bool fixed = false;                               // held at the estimate, not fitted
  std::optional<std::pair<double, double>> bounds;  // lower < upper, containing the estimate

  bool operator==(const FileParameter&) const = default;
};

// A problem file as read. `problem` holds the network, the experiments, the
// initial rate constants (one per reaction: a shared constant's estimate in
// each of its reactions), the weights and the names; the integrator and
// search settings are not part of a problem file and stay 0.
//
// Measured values: meas_vars are the components that any experiment's CSV
// measures, in the order of the `species` list. An experiment's point
// holds a value for each of them; a value its CSV does not have (an empty
// cell, or a column the CSV lacks) is missing: yexp 0, sigma 0 and weighting
// factor wf 0, so that it counts nowhere. A value present has the
// weighting factor 1/sigma², sigma from its `<species>_sigma` cell, else
// from the experiment's error model sqrt(a² + (r·y)²), else 1.
struct ProblemFile {
  problem::Problem problem;
  std::string title;  // problem.datatitle and datadate stay empty
  std::string time_unit;
  std::string concentration_unit;
  std::vector<std::string> reaction_names;          // num_parms, the constant each belongs to
  std::vector<std::string> reaction_equations;      // num_parms, as written ("a <=> b" twice)
  math::IntVector parameter_of;                     // num_parms indices into parameters
  std::vector<FileParameter> parameters;            // the distinct constants, in file order
  std::vector<std::string> experiment_names;        // num_exps
  std::vector<std::string> data_files;              // num_exps, as resolved against the file
  std::vector<int> negative_values;                 // num_exps: negative measured values read
  problem::Method method = problem::Method::exact;  // without [fit]: exact, least squares
  Objective objective = Objective::least_squares;
  bool sigma_is_absolute = false;
};

// Reads the problem file at `path` and the CSV files it names (relative to
// its folder). Any fault of either (a TOML syntax error, an unknown key, a
// value of the wrong type or out of range, an unknown species, an equation
// that does not parse, a bad cell, a missing file) throws platform::Error
// with exit status 3, naming the file, line and column, the key or cell,
// what was found and the likely cause.
ProblemFile read_problem_file(const std::string& path);

// The text of a CSV file by its resolved path, or nullopt (with errno set)
// when it cannot be read.
using CsvLoader = std::function<std::optional<std::string>(const std::string& path)>;

// The text of the file at `path`, or nullopt with errno set; a folder
// cannot be read (EISDIR).
std::optional<std::string> read_whole_file(const std::string& path);

// The same from text already in memory, with `path` naming it in messages
// and giving the folder of the CSV files, which `load` reads (the fuzz
// target hands its own text).
ProblemFile read_problem_text(const std::string& text,
                              const std::string& path,
                              const CsvLoader& load = read_whole_file);

}  // namespace input
