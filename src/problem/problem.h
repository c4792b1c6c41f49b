// The problem of one run as a value: the reaction network, the experiments,
// the integrator and search settings, and the rate constants and weights a
// fit changes. Read from the data file by the entry points and handed down
// by reference; nothing below them keeps a problem of its own.
#pragma once

#include <string>
#include <vector>

#include "math/one_based.h"
#include "math/tables.h"

namespace problem {

using TimeTable = math::TimeTable;
using MeasTable = math::MeasTable;

// The reaction network: N components, P first-order reactions, reaction j
// turning component reactant(j) into product(j). What the model routines read.
struct Network {
  int num_eqns = 0;          // N: components
  int num_parms = 0;         // P: reactions = rate constants
  math::IntVector reactant;  // num_parms component indices
  math::IntVector product;   // num_parms component indices

  bool operator==(const Network&) const = default;
};

// The experiments: where each starts and what was measured when.
struct Experiments {
  int num_exps = 0;
  int num_meas = 0;           // measured variables
  math::IntVector meas_vars;  // num_meas component indices
  math::IntVector num_pts;    // num_exps point counts
  math::Vector ti;            // num_exps initial times
  math::Matrix init_vals;     // num_exps × num_eqns
  TimeTable time;             // num_exps rows of num_pts(e)
  MeasTable yexp;             // num_exps blocks of num_pts(e) × num_meas

  bool operator==(const Experiments&) const = default;
};

// The integrator's tolerances and first step, the searches' convergence
// criteria and the number of equally spaced output points.
struct Settings {
  double abs_tol = 0.0;
  double rel_tol = 0.0;
  double h_init = 0.0;
  double conv_nr = 0.0;
  double conv_ql = 0.0;
  int num_out_points = 0;

  bool operator==(const Settings&) const = default;
};

// The whole problem. Its three parts are bases, so that a Problem is passed
// where a part is wanted (const Network& network = problem) and its fields
// keep their names (problem.num_eqns). The data reader writes everything;
// afterwards only `parameter` and `wf` change, written by the fit that owns
// the problem (the estimation driver, a start, a profile point).
struct Problem : Network, Experiments, Settings {
  std::string datafile;    // name typed at the "Data file?" prompt
  std::string datatitle;   // line 1 of the data file, its line end included
  std::string datadate;    // line 2 of the data file, its line end included
  int num_contls = 0;      // always 0
  math::Vector parameter;  // num_parms rate constants
  MeasTable wf;            // weighting factors, shape of yexp
  // What a problem file adds (the data file leaves both empty): the name of
  // each component, and the standard deviation of each measured value
  // (shape of yexp; 1 where none is given, 0 where the value is missing,
  // whose weighting factor is then 0).
  std::vector<std::string> component_names;  // num_eqns names
  MeasTable sigma;

  const Network& network() const { return *this; }
  const Experiments& experiments() const { return *this; }
  const Settings& settings() const { return *this; }

  bool operator==(const Problem&) const = default;
};

}  // namespace problem
