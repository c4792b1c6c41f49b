// What the fit options add to a run of the estimation driver: the starts
// before the passes, and the multi-start table and profile limits after the
// final results of the second pass. With every option off it does nothing.
#pragma once

#include <string>
#include <vector>

#include "estimation/fit_options.h"
#include "estimation/multistart.h"
#include "estimation/normal.h"
#include "estimation/search.h"
#include "estimation/statistics.h"
#include "odeverc/integrate.h"
#include "problem/method.h"
#include "problem/problem.h"
#include "reports/fit_record.h"

namespace estimation {

class FitRun {
 public:
  FitRun() = default;
  // progress, when given, is told how far the normal matrix of the profile
  // block has got.
  FitRun(const FitOptions& options, problem::Method method, NormalProgress* progress = nullptr)
      : options_(options), method_(method), progress_(progress) {}

  bool robust() const { return options_.robust; }

  // Before the passes: fits the starts on copies of p, then sets
  // p.parameter (nothing else of p) to the initial estimates of the best one
  // (or of the one start asked for) and tells the listeners (StartChosen).
  void before_passes(problem::Problem& p, const SearchListeners& listeners);

  // After the final results of `pass` (s and yv as the driver computed them
  // on p): on pass 2 the multi-start table and the profiles (which fit copies
  // of p), told to the listeners (FitOptionsDone).
  void after_final_results(const problem::Problem& p,
                           const SearchListeners& listeners,
                           int pass,
                           const Statistics& s,
                           const odeverc::Solutions& yv);

  // The starts and profiles for the fit record (appended fields).
  void fill_record(reports::FitRecord& record) const;

 private:
  FitOptions options_;
  problem::Method method_ = problem::Method::explicit_rk;
  NormalProgress* progress_ = nullptr;
  std::vector<StartResult> starts_;
  int best_ = -1;
  reports::FitRecord extras_;
};

}  // namespace estimation
