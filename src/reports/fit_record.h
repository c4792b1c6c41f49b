// Everything a run found, gathered as plain values for the machine-readable
// outputs (CSV, JSON) and the HTML report. Indices are 1-based as in the
// results file; a value that could not be formed is NaN.
#pragma once

#include <string>
#include <vector>

namespace reports {

// One row of a search's history: the sum of squares with the rate constants
// the iteration started from, and the largest fractional change it made.
struct IterationRow {
  int iteration = 0;
  double ssr = 0.0;
  double max_change = 0.0;
};

struct SearchRecord {
  std::string name;  // "Newton-Raphson" or "quasilinearization"
  bool converged = false;
  int iterations = 0;
  std::vector<IterationRow> rows;
};

struct ParameterRow {
  int reaction = 0;
  int reactant = 0;
  int product = 0;
  double initial = 0.0;   // the data file's estimate
  double estimate = 0.0;  // after the pass
  double std_dev = 0.0;
  double percent = 0.0;
  double lower = 0.0;  // 95 % confidence limits
  double upper = 0.0;
};

struct ResidualRow {
  int experiment = 0;
  int point = 0;
  double time = 0.0;
  int component = 0;
  double measured = 0.0;
  double calculated = 0.0;
  double residual = 0.0;
  double weight = 0.0;
};

// The equally spaced output of one experiment: values[t][i] is component
// i + 1 at time[t] (all N components).
struct Curve {
  int experiment = 0;
  std::vector<double> time;
  std::vector<std::vector<double>> values;
};

struct PassRecord {
  int pass = 0;           // 1: weights 1/y², 2: unit weights
  std::string weighting;  // "1/y^2" or "1"
  std::vector<SearchRecord> searches;
  int points = 0;
  double ssr = 0.0;
  int dof = 0;
  double variance = 0.0;
  std::vector<ParameterRow> parameters;
  // Intercorrelations, full symmetric num_parms × num_parms matrix (row-major
  // nested); NaN where a variance is 0.
  std::vector<std::vector<double>> correlation;
  std::vector<ResidualRow> residuals;
  std::vector<Curve> curves;
};

// One measured value as read from the data file.
struct Measurement {
  int experiment = 0;
  int point = 0;
  double time = 0.0;
  int component = 0;
  double value = 0.0;
};

// One start of a multi-start fit (the data file's own is start 1).
struct StartRow {
  int start = 0;
  bool converged = false;  // both searches of the second pass
  bool failed = false;     // the fit ended in an error, given in message
  double ssr = 0.0;        // final sum of squares; NaN when failed
  std::vector<double> initial;
  std::vector<double> estimate;
  std::string message;
};

// The profile-likelihood limits of one rate constant. A status is "found",
// "not identifiable" (the sum of squares stays below the threshold up to
// the bound, which is then the limit given) or "fit failed" (the last point
// reached is given).
struct ProfileRow {
  int reaction = 0;
  double estimate = 0.0;
  double linear_lower = 0.0;  // estimate -/+ 1.96 standard deviations
  double linear_upper = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::string lower_status;
  std::string upper_status;
  std::vector<double> k;    // the profile's points, ascending k
  std::vector<double> ssr;  // the sum of squares at each
};

struct FitRecord {
  std::string version;
  std::string commit;  // the commit the program was built from
  std::string datafile;
  std::string datafile_sha256;
  std::string title;
  std::string date;
  std::string method;  // "explicit", "stiff", ...
  double abs_tol = 0.0;
  double rel_tol = 0.0;
  double h_init = 0.0;
  double conv_nr = 0.0;
  double conv_ql = 0.0;
  int num_eqns = 0;
  int num_meas = 0;
  int num_parms = 0;
  int num_exps = 0;
  std::vector<int> meas_vars;  // component numbers of the measured columns
  std::vector<Measurement> measurements;
  std::vector<PassRecord> passes;
  std::string status;  // "converged", "not converged", ...
  // Multi-start (empty without it): every start in start order, the seed and
  // spread they were drawn with, and the start whose results are the final ones.
  std::vector<StartRow> starts;
  unsigned seed = 0;
  double spread = 0.0;
  int best_start = 0;
  // Profile limits (empty without them) of the final pass, the threshold of
  // the sum of squares, and the eigenvalues (ascending) and condition number
  // of the normal matrix in ln k.
  std::vector<ProfileRow> profiles;
  double profile_threshold = 0.0;
  std::vector<double> normal_eigenvalues;
  double condition_number = 0.0;
};

}  // namespace reports
