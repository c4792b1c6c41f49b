// The record of one fitted pass as plain values, and its builder.
#include "estimation/pass_record.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "reports/reports.h"

namespace estimation {

// Takes the maximum of the absolute values, so changes of -0.3 and 0.1 give 0.3; an empty vector
// gives 0.
double largest_change(const math::Vector& frac_change) {
  double largest = 0.0;
  for (int k = 1; k <= frac_change.size(); ++k) {
    const double c = std::fabs(frac_change(k));
    // A NaN compares false with everything, so the test below would silently drop it. Returning it
    // at once lets the caller see that a change was not a number.
    if (std::isnan(c)) return c;
    if (c > largest) largest = c;
  }
  return largest;
}

reports::PassRecord pass_record(int pass,
                                const Statistics& s,
                                const problem::Problem& p,
                                const math::Vector& initial,
                                const math::MeasTable& weights,
                                const odeverc::Solutions& yv,
                                const odeverc::Solutions& spaced) {
  reports::PassRecord r;
  r.pass = pass;
  // The label follows from the pass number alone; the numeric weights are recorded separately, in
  // the residual rows.
  r.weighting = pass == 1 ? "1/y^2" : "1";
  r.points = s.num_measurements;
  r.ssr = s.ssr;
  r.dof = s.dof;
  r.variance = s.variance;

  for (int k = 1; k <= p.num_parms; ++k) {
    r.parameters.push_back(reports::ParameterRow{k, p.reactant(k), p.product(k), initial(k),
                                                 p.parameter(k), s.std_dev(k), s.percent_dev(k),
                                                 s.lower_limit(k), s.upper_limit(k)});
  }
  // The rows are 0-based while k and l count from 1, hence the k - 1 below. The full square is
  // filled, both triangles and the diagonal.
  r.correlation.assign(static_cast<std::size_t>(p.num_parms), {});
  for (int k = 1; k <= p.num_parms; ++k) {
    auto& row = r.correlation[static_cast<std::size_t>(k - 1)];
    for (int l = 1; l <= p.num_parms; ++l) row.push_back(reports::intercorrelation(s.var, k, l));
  }

  for (int e = 1; e <= p.num_exps; ++e) {
    for (int j = 1; j <= p.num_pts(e); ++j) {
      for (int l = 1; l <= p.num_meas; ++l) {
        const double measured = p.yexp(e)(j, l);
        // Column l of yexp belongs to state variable meas_vars(l): with meas_vars(2) = 3, measured
        // column 2 is compared with column 3 of yv.
        const double calculated = yv(e)(j, p.meas_vars(l));
        r.residuals.push_back(reports::ResidualRow{e, j, p.time(e)(j), p.meas_vars(l), measured,
                                                   calculated, measured - calculated,
                                                   weights(e)(j, l)});
      }
    }
  }

  for (int e = 1; e <= p.num_exps; ++e) {
    reports::Curve c;
    c.experiment = e;
    std::vector<double> first;
    for (int i = 1; i <= p.num_eqns; ++i) first.push_back(p.init_vals(e, i));
    // The curve opens with the initial values at ti, which spaced does not supply; its rows follow
    // from one step later.
    c.time.push_back(p.ti(e));
    c.values.push_back(first);
    // With ti = 0, a last measurement at 10 and 5 output points, the step is 2 and row k of spaced
    // gets time 2k. Needs at least one measured point in the experiment.
    const double spacing = (p.time(e)(p.num_pts(e)) - p.ti(e)) / p.num_out_points;
    double t = p.ti(e);
    for (int k = 1; k <= spaced(e).rows(); ++k) {
      t = t + spacing;
      std::vector<double> values;
      for (int i = 1; i <= p.num_eqns; ++i) values.push_back(spaced(e)(k, i));
      c.time.push_back(t);
      c.values.push_back(values);
    }
    r.curves.push_back(std::move(c));
  }
  return r;
}

void FitRecordBuilder::pass_started(const PassStarted& event) {
  // Kept from the start of the pass, so that pass_done reports these weights whatever the
  // problem's wf holds by then.
  weights_ = event.problem->wf;
  searches_.clear();
}

void FitRecordBuilder::search_started(const SearchStarted& event) {
  // Starts from a fresh record, since search_done has moved the previous one away.
  search_ = reports::SearchRecord{};
  search_.name = event.search;
}

void FitRecordBuilder::iteration_done(const IterationDone& event) {
  search_.rows.push_back(reports::IterationRow{event.iteration, event.ssr, event.max_change});
}

void FitRecordBuilder::search_done(const SearchDone& event) {
  search_.converged = event.converged;
  search_.iterations = event.iterations;
  searches_.push_back(std::move(search_));
}

void FitRecordBuilder::pass_done(const PassDone& event) {
  reports::PassRecord r = pass_record(event.pass, *event.statistics, *event.problem, initial_,
                                      weights_, *event.yv, *event.spaced);
  // pass_record leaves searches unfilled, so the list gathered by search_done is added here.
  r.searches = std::move(searches_);
  searches_.clear();
  record_.passes.push_back(std::move(r));
}

}  // namespace estimation
