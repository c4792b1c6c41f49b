// The record of one fitted pass as plain values (reports::PassRecord), built
// from what the driver already holds after the pass: nothing is recomputed;
// and the listener that builds the fit record's passes from the events.
#pragma once

#include <vector>

#include "estimation/search.h"
#include "estimation/statistics.h"
#include "math/one_based.h"
#include "odeverc/integrate.h"
#include "problem/problem.h"
#include "reports/fit_record.h"

namespace estimation {

// The largest |frac_change(k)|; NaN when one is not a number (such a search
// never converges), 0 for no rate constants.
double largest_change(const math::Vector& frac_change);

// Statistics, parameter table (initial = the data file's estimates),
// intercorrelations (reports::intercorrelation, full matrix), residuals of
// every measured value with the weight the pass fitted it with (weights, the
// shape of p.yexp) and the calculated values yv, and the equally spaced
// curves of all components from `spaced`, with the initial time and values as
// their first row and the times accumulated as the results file does. The
// searches are left empty.
reports::PassRecord pass_record(int pass,
                                const Statistics& s,
                                const problem::Problem& p,
                                const math::Vector& initial,
                                const math::MeasTable& weights,
                                const odeverc::Solutions& yv,
                                const odeverc::Solutions& spaced);

// Fills record.passes as the passes go: each search's history (its
// iterations' sums of squares and largest changes), then at the end of a
// pass its pass_record, with the weights the pass fitted with (those at its
// start) and `initial` as the initial estimates.
class FitRecordBuilder final : public SearchListener {
 public:
  FitRecordBuilder(reports::FitRecord& record, const math::Vector& initial)
      : record_(record), initial_(initial) {}

  bool wants_ssr() const override { return true; }
  void pass_started(const PassStarted& event) override;
  void search_started(const SearchStarted& event) override;
  void iteration_done(const IterationDone& event) override;
  void search_done(const SearchDone& event) override;
  void pass_done(const PassDone& event) override;

 private:
  reports::FitRecord& record_;
  math::Vector initial_;
  math::MeasTable weights_;
  reports::SearchRecord search_;
  std::vector<reports::SearchRecord> searches_;
};

}  // namespace estimation
