// The multi-start and profile parts of a run of the estimation driver.
#include "estimation/fit_run.h"

#include <cmath>
#include <cstddef>

#include "estimation/normal.h"
#include "estimation/profile.h"
#include "platform/format.h"
#include "problem/problem.h"
#include "reports/reports.h"
#include "reports/robust_reports.h"

namespace estimation {

namespace {

// Fits alternative starts ahead of the passes, then gathers the multi-start table and the profile
// limits once pass 2 has its statistics. before_passes keeps the fitted starts and the chosen
// position in starts_ and best_. after_final_results turns them into rows of extras_, which the
// listeners get by pointer and fill_record copies out at the end. The three calls must therefore
// come in that order on the same object.
std::vector<double> values(const math::Vector& v) {
  return std::vector<double>(v.begin(), v.end());
}

// kFitFailed leaves the switch for the last return, which also covers a value outside the
// enumeration.
std::string status_of(LimitKind kind) {
  switch (kind) {
    case LimitKind::kFound:
      return "found";
    case LimitKind::kBound:
      return "not identifiable";
    case LimitKind::kFitFailed:
      break;
  }
  return "fit failed";
}

}  // namespace

void FitRun::before_passes(problem::Problem& p, const SearchListeners& listeners) {
  if (!options_.multistart()) return;
  starts_ = run_starts(p, method_, options_);
  best_ = best_start(starts_);
  const int total = options_.starts > 1 ? options_.starts : 1;
  // Every start failed: p.parameter keeps the data file's estimates, the event carries index 0
  // with no constants, and the passes can still go ahead.
  if (best_ < 0) {
    const std::vector<double> none;
    listeners.start_chosen(StartChosen{0, total, false, options_.seed, options_.spread, &none});
    return;
  }
  // best_ is a 0-based position in starts_, while index is the 1-based number of the start. With
  // start_index 5 the only result sits at position 0 and has index 5.
  const StartResult& best = starts_[static_cast<std::size_t>(best_)];
  // The passes begin where that start began, not at its fitted constants, so they search again
  // from the same point.
  p.parameter = best.initial;
  const std::vector<double> chosen = values(p.parameter);
  listeners.start_chosen(StartChosen{best.index, total, options_.start_index > 0, options_.seed,
                                     options_.spread, &chosen});
}

void FitRun::after_final_results(const problem::Problem& p,
                                 const SearchListeners& listeners,
                                 int pass,
                                 const Statistics& s,
                                 const odeverc::Solutions& yv) {
  // The rows below are appended to extras_, so running this for both passes would list them twice.
  if (pass != 2) return;
  if (options_.multistart()) {
    for (const StartResult& r : starts_) {
      extras_.starts.push_back(reports::StartRow{r.index, r.converged, r.failed, r.ssr,
                                                 values(r.initial), values(r.parameter),
                                                 r.message});
    }
    extras_.seed = options_.seed;
    extras_.spread = options_.spread;
    extras_.best_start = best_ >= 0 ? starts_[static_cast<std::size_t>(best_)].index : 0;
    listeners.fit_options_done(FitOptionsDone{true, false, &extras_, &s});
  }
  if (options_.profile) {
    math::Vector rel_dev(p.num_parms);
    // Relative deviations: a deviation of 0.2 on a constant of -4 gives 0.05, the absolute value
    // keeping the sign out.
    for (int k = 1; k <= p.num_parms; ++k) rel_dev(k) = s.std_dev(k) / std::fabs(p.parameter(k));
    extras_.profile_threshold = profile_threshold(s.ssr, s.dof);
    const std::vector<ProfileResult> profiles =
        profile_all(p, method_, extras_.profile_threshold, rel_dev, options_.threads);
    for (const ProfileResult& r : profiles) {
      reports::ProfileRow row;
      row.reaction = r.reaction;
      row.estimate = r.estimate;
      row.linear_lower = s.lower_limit(r.reaction);
      row.linear_upper = s.upper_limit(r.reaction);
      row.lower = r.lower;
      row.upper = r.upper;
      row.lower_status = status_of(r.lower_kind);
      row.upper_status = status_of(r.upper_kind);
      for (const ProfilePoint& point : r.points) {
        row.k.push_back(point.k);
        row.ssr.push_back(point.ssr);
      }
      extras_.profiles.push_back(std::move(row));
    }
    // The covariance kind is summed without weights, so the two p.wf arguments only fill their
    // places and are not read.
    const math::Matrix a =
        normal_matrix(NormalKind::covariance, p.num_eqns, p.num_parms, p.num_exps, p.num_meas,
                      p.num_pts, p.meas_vars, p.wf, p.wf, yv, progress_);
    const NormalSpectrum spectrum = normal_spectrum(a, p.parameter);
    extras_.normal_eigenvalues = spectrum.eigenvalues;
    extras_.condition_number = spectrum.condition;
    listeners.fit_options_done(FitOptionsDone{false, true, &extras_, &s});
  }
}

// Overwrites just these fields; for an option that is off they receive the defaults of extras_.
void FitRun::fill_record(reports::FitRecord& record) const {
  record.starts = extras_.starts;
  record.seed = extras_.seed;
  record.spread = extras_.spread;
  record.best_start = extras_.best_start;
  record.profiles = extras_.profiles;
  record.profile_threshold = extras_.profile_threshold;
  record.normal_eigenvalues = extras_.normal_eigenvalues;
  record.condition_number = extras_.condition_number;
}

}  // namespace estimation
