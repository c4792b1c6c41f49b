// The problem record: everything read from the data file, shared by every
// subsystem for the whole run.
#pragma once

#include <string>

#include "math/one_based.h"
#include "math/tables.h"

namespace input {

// The record's names for the tables of math/tables.h.
using TimeTable = math::TimeTable;
using MeasTable = math::MeasTable;

struct ProblemRecord {
  std::string datafile;   // name typed at the "Data file?" prompt
  std::string datatitle;  // line 1 of the data file, its line end included
  std::string datadate;   // line 2 of the data file, its line end included
  double abs_tol = 0.0;
  double rel_tol = 0.0;
  double h_init = 0.0;
  double conv_nr = 0.0;
  double conv_ql = 0.0;
  int num_eqns = 0;    // N: components
  int num_meas = 0;    // measured variables
  int num_parms = 0;   // P: reactions = rate constants
  int num_contls = 0;  // always 0
  int num_exps = 0;
  int num_out_points = 0;
  math::IntVector meas_vars;  // num_meas component indices
  math::IntVector reactant;   // num_parms component indices
  math::IntVector product;    // num_parms component indices
  math::Vector parameter;     // num_parms rate constants
  math::IntVector num_pts;    // num_exps point counts
  math::Vector ti;            // num_exps initial times
  math::Matrix init_vals;     // num_exps × num_eqns
  TimeTable time;             // num_exps rows of num_pts(e)
  MeasTable yexp;             // num_exps blocks of num_pts(e) × num_meas
  MeasTable wf;               // weighting factors, shape of yexp

  bool operator==(const ProblemRecord&) const = default;
};

// Written by the data reader; afterwards only `parameter` and `wf` change,
// both written by the estimation driver.
extern ProblemRecord problem;

}  // namespace input
