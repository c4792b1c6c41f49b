// Problems for the tests of the fit options: the alpha-pinene data file, and
// small networks built in place, with the integrator tables and model handles
// set up as at start-up.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "input/data_file.h"
#include "model/model.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/files.h"
#include "problem/problem.h"
#include "support/test_support.h"

namespace fit_fixture {

// Sets up the tables and handles as start-up does (the problems are handed
// to the fits themselves).
inline void set_up_tables() {
  odeverc::verner = odeverc::build_verner();
  odeverc::sgrk23 = odeverc::build_sgrk23();
  model::look_up_handles();
}

// The problem of a data file of the source tree, read by the program's reader.
inline problem::Problem load(const std::string& relative) {
  const std::string path = testing_support::source_path(relative);
  platform::TextFile file;
  EXPECT_TRUE(file.open(path)) << path;
  problem::Problem header = input::read_header_lines(file, path);
  return input::read_problem_body(file, header, {});
}

// A network of num_eqns components with reactions {reactant, product, k},
// one experiment from `init` at t = 0 with the measured components
// meas_vars at `times`, measured(t, component) giving the data, and the
// reader's weights 1/y² (1 for a measured 0).
inline problem::Problem network(int num_eqns,
                                const std::vector<int>& meas_vars,
                                const std::vector<std::vector<double>>& reactions,
                                const std::vector<double>& init,
                                const std::vector<double>& times,
                                const std::function<double(double, int)>& measured) {
  problem::Problem p;
  p.datafile = "data.txt";
  p.datatitle = "fit options test\n";
  p.datadate = "today\n";
  p.abs_tol = 1e-12;
  p.rel_tol = 1e-10;
  p.h_init = 0.01;
  p.conv_nr = 1e-9;
  p.conv_ql = 1e-9;
  p.num_eqns = num_eqns;
  p.num_meas = static_cast<int>(meas_vars.size());
  p.num_parms = static_cast<int>(reactions.size());
  p.num_exps = 1;
  p.num_out_points = 4;
  p.meas_vars = math::IntVector(p.num_meas);
  for (int l = 1; l <= p.num_meas; ++l) p.meas_vars(l) = meas_vars[static_cast<std::size_t>(l - 1)];
  p.reactant = math::IntVector(p.num_parms);
  p.product = math::IntVector(p.num_parms);
  p.parameter = math::Vector(p.num_parms);
  for (int i = 1; i <= p.num_parms; ++i) {
    const std::vector<double>& r = reactions[static_cast<std::size_t>(i - 1)];
    p.reactant(i) = static_cast<int>(r[0]);
    p.product(i) = static_cast<int>(r[1]);
    p.parameter(i) = r[2];
  }
  const int n = static_cast<int>(times.size());
  p.num_pts = math::IntVector(1, n);
  p.ti = math::Vector(1, 0.0);
  p.init_vals = math::Matrix(1, num_eqns);
  for (int c = 1; c <= num_eqns; ++c) p.init_vals(1, c) = init[static_cast<std::size_t>(c - 1)];
  math::Vector t(n);
  math::Matrix y(n, p.num_meas);
  math::Matrix w(n, p.num_meas);
  for (int j = 1; j <= n; ++j) {
    t(j) = times[static_cast<std::size_t>(j - 1)];
    for (int l = 1; l <= p.num_meas; ++l) {
      y(j, l) = measured(t(j), p.meas_vars(l));
      w(j, l) = y(j, l) == 0.0 ? 1.0 : 1.0 / (y(j, l) * y(j, l));
    }
  }
  p.time = math::TimeTable(1, t);
  p.yexp = math::MeasTable(1, y);
  p.wf = math::MeasTable(1, w);
  return p;
}

// Largest |a(k) - b(k)| / |b(k)|.
inline double max_relative_difference(const math::Vector& a, const math::Vector& b) {
  double worst = 0.0;
  for (int k = 1; k <= b.size(); ++k) {
    worst = std::fmax(worst, std::fabs(a(k) - b(k)) / std::fabs(b(k)));
  }
  return worst;
}

}  // namespace fit_fixture
