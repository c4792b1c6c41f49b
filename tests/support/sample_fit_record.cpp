// The synthetic record of a fit of 1 -> 2 -> 3.
#include "support/sample_fit_record.h"

#include <cmath>

namespace testing_support {

// Builds a repeatable fit record from the closed-form solution of two consecutive first-order
// reactions. The same formula supplies the measurements, the calculated values behind the
// residuals and the points of the plotted curves. Measurements are generated first with known rate
// constants and slight noise, then each pass is worked out from them with its own constants.
// Search histories, standard deviations and correlations are made up by simple rules, since no fit
// is run.
void consecutive_concentrations(double k1, double k2, const double c0[3], double t, double c[3]) {
  const double e1 = std::exp(-k1 * t);
  const double e2 = std::exp(-k2 * t);
  c[0] = c0[0] * e1;
  c[1] = c0[1] * e2 + c0[0] * k1 / (k2 - k1) * (e1 - e2);
  // The total amount is conserved, so the third concentration is what the other two leave.
  c[2] = (c0[0] + c0[1] + c0[2]) - c[0] - c[1];
}

namespace {

struct Experiment {
  double c0[3];
  std::vector<double> times;
  double t_end;
};

std::vector<Experiment> experiments() {
  Experiment first{{1.0, 0.0, 0.0}, {}, 6.0};
  for (int j = 1; j <= 12; ++j) first.times.push_back(0.5 * j);
  Experiment second{{0.6, 0.4, 0.0}, {}, 20.0};
  // Times grow by a constant factor of about 1.88, from 0.01 at j = 0 to 0.01 * 2000 = 20 at j =
  // 12.
  for (int j = 0; j <= 12; ++j) second.times.push_back(0.01 * std::pow(2000.0, j / 12.0));
  return {first, second};
}

// Reads the measurements out of r, so they must be filled in before a pass is made.
reports::PassRecord make_pass(int number, double k1, double k2, const reports::FitRecord& r) {
  reports::PassRecord p;
  p.pass = number;
  p.weighting = number == 1 ? "1/y^2" : "1";
  const std::vector<Experiment> exps = experiments();
  double ssr = 0.0;
  for (const reports::Measurement& m : r.measurements) {
    double c[3];
    consecutive_concentrations(k1, k2, exps[static_cast<std::size_t>(m.experiment - 1)].c0, m.time,
                               c);
    const double calculated = c[m.component - 1];
    const double residual = m.value - calculated;
    // The first pass weights by 1/y^2, so a value of 0.5 gets weight 4; a measured 0 gets weight 1
    // to avoid dividing by zero.
    const double weight = number == 1 && m.value != 0.0 ? 1.0 / (m.value * m.value) : 1.0;
    p.residuals.push_back(
        {m.experiment, m.point, m.time, m.component, m.value, calculated, residual, weight});
    ssr += residual * residual;
  }
  p.points = static_cast<int>(r.measurements.size());
  p.ssr = ssr;
  // Two parameters are taken off: 25 times with two components each make 50 points and 48 degrees
  // of freedom.
  p.dof = p.points - 2;
  p.variance = ssr / p.dof;
  const double sd[2] = {0.012 * k1, 0.02 * k2};
  const double k[2] = {k1, k2};
  const double initial[2] = {0.5, 0.5};
  for (int j = 0; j < 2; ++j) {
    // The interval is two standard deviations either way: k1 = 0.8 has sd 0.0096 and runs from
    // 0.7808 to 0.8192.
    const double half_width = 2.0 * sd[j];
    p.parameters.push_back({j + 1, j + 1, j + 2, initial[j], k[j], sd[j], 100.0 * sd[j] / k[j],
                            k[j] - half_width, k[j] + half_width});
  }
  p.correlation = {{1.0, -0.6214}, {-0.6214, 1.0}};
  const char* const names[2] = {"Newton-Raphson", "quasilinearization"};
  for (int s = 0; s < 2; ++s) {
    reports::SearchRecord search;
    search.name = names[s];
    search.converged = true;
    search.iterations = s == 0 ? 6 : 3;
    for (int i = 1; i <= search.iterations; ++i) {
      const double start = s == 0 ? 2.0 : ssr * 1.3;
      // Row 1 holds start itself, and each later row keeps a twentieth of the remaining distance
      // to ssr, so the values close in on the pass's own sum of squares.
      search.rows.push_back({i, ssr + (start - ssr) * std::pow(0.05, i - 1), std::pow(0.1, i)});
    }
    p.searches.push_back(search);
  }
  for (std::size_t e = 0; e < exps.size(); ++e) {
    reports::Curve curve;
    curve.experiment = static_cast<int>(e) + 1;
    const int n = 41;
    for (int t = 0; t < n; ++t) {
      // Dividing by n - 1 puts the first point at 0 and the last at t_end; for t_end = 6 the
      // spacing is 0.15.
      const double time = exps[e].t_end * t / (n - 1);
      double c[3];
      consecutive_concentrations(k1, k2, exps[e].c0, time, c);
      curve.time.push_back(time);
      curve.values.push_back({c[0], c[1], c[2]});
    }
    p.curves.push_back(curve);
  }
  return p;
}

}  // namespace

reports::FitRecord sample_fit_record() {
  reports::FitRecord r;
  r.version = "0.1.0 (test)";
  r.datafile = "consecutive.txt";
  r.datafile_sha256 = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  r.title = "Consecutive reactions 1 -> 2 -> 3, synthetic data";
  r.date = "March 2007";
  r.method = "explicit";
  r.abs_tol = 1e-8;
  r.rel_tol = 1e-6;
  r.h_init = 0.01;
  r.conv_nr = 1e-5;
  r.conv_ql = 1e-5;
  r.num_eqns = 3;
  r.num_meas = 2;
  r.num_parms = 2;
  r.num_exps = 2;
  r.meas_vars = {2, 3};
  const std::vector<Experiment> exps = experiments();
  for (std::size_t e = 0; e < exps.size(); ++e) {
    for (std::size_t j = 0; j < exps[e].times.size(); ++j) {
      double c[3];
      consecutive_concentrations(0.8, 0.3, exps[e].c0, exps[e].times[j], c);
      for (const int component : r.meas_vars) {
        // The sine keeps the relative noise within 1 % and gives the same values on each run,
        // unlike a random generator.
        const double noise = 0.01 * std::sin(7.0 * static_cast<double>(j) + component);
        r.measurements.push_back({static_cast<int>(e) + 1, static_cast<int>(j) + 1,
                                  exps[e].times[j], component, c[component - 1] * (1.0 + noise)});
      }
    }
  }
  // This pass uses constants slightly off the 0.8 and 0.3 that generated the data. The next one
  // uses those exact values, so its residuals are just the added noise.
  r.passes.push_back(make_pass(1, 0.78, 0.31, r));
  r.passes.push_back(make_pass(2, 0.8, 0.3, r));
  r.status = "converged";
  return r;
}

}  // namespace testing_support
