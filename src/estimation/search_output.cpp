// The results file's blocks of a run of the driver.
#include "estimation/search_output.h"

#include <string_view>

#include "estimation/profile.h"
#include "platform/results_file.h"
#include "reports/reports.h"
#include "reports/robust_reports.h"
#include "reports/search_reports.h"

namespace estimation {

namespace {

// Each handler takes the pointers it needs out of its event, has the reports code word the block,
// and sends it to the one results file. Nothing is remembered between calls beyond the file name
// and the step-line flag, so the blocks follow the order of the events. The handlers dereference
// the event pointers unchecked, so the sender must fill those a handler reads. The search is
// recognised by the text of its name, not its address, and any name other than Newton-Raphson gets
// the quasilinearization wording.
bool is_newton_raphson(const char* search) {
  return std::string_view(search) == kNewtonRaphsonName;
}

}  // namespace

void ResultsFileWriter::run_started(const RunStarted& event) {
  const problem::Problem& p = *event.problem;
  reports::report_problem_data(results_file_, p, event.method);
  reports::report_experimental_data(results_file_, p, p);
  reports::report_network(results_file_, p.num_parms, p.reactant, p.product, p.parameter);
}

void ResultsFileWriter::initial_integration(const InitialIntegration& event) {
  const problem::Problem& p = *event.problem;
  reports::report_initial_integration(results_file_, p.num_exps, p.num_eqns, p.num_pts, p.time,
                                      *event.solutions);
}

// The parameter vector must be given even when best_start is 0: it is then empty, but still
// dereferenced.
void ResultsFileWriter::start_chosen(const StartChosen& event) {
  platform::append_results(
      results_file_, reports::multistart_choice_text(event.best_start, event.total, event.one_start,
                                                     event.seed, event.spread, *event.parameter));
}

void ResultsFileWriter::pass_started(const PassStarted& event) {
  // The heading stands above all passes, so only pass 1 writes it; for pass 2 this event adds
  // nothing.
  if (event.pass == 1) platform::append_results(results_file_, reports::passes_heading_text());
}

void ResultsFileWriter::search_started(const SearchStarted& event) {
  platform::append_results(results_file_,
                           is_newton_raphson(event.search)
                               ? reports::newton_raphson_heading_text(event.pass)
                               : reports::quasilinearization_heading_text(event.pass));
}

void ResultsFileWriter::iteration_done(const IterationDone& event) {
  const StepOutcome& step = *event.step;
  // Without step_lines_ the line is empty, and both group texts below still receive it.
  const std::string step_line =
      step_lines_ ? reports::search_step_text(step.kind, step.lambda, step.trials) : "";
  // A Newton-Raphson group shows the change and the constants after it; a quasilinearization group
  // takes the new constants from the step itself and does not read event.parameter.
  platform::append_results(
      results_file_,
      is_newton_raphson(event.search)
          ? reports::newton_raphson_group_text(step.update.delta, *event.parameter, step_line)
          : reports::quasilinearization_group_text(step.update.parameter, step_line));
}

void ResultsFileWriter::search_done(const SearchDone& event) {
  // A converged search adds no line of its own.
  if (event.converged) return;
  platform::append_results(results_file_,
                           is_newton_raphson(event.search)
                               ? reports::newton_raphson_not_converged_text(event.iterations)
                               : reports::quasilinearization_not_converged_text(event.iterations));
}

void ResultsFileWriter::pass_statistics(const PassStatistics& event) {
  const problem::Problem& p = *event.problem;
  reports::report_final_results(results_file_, event.pass, *event.statistics, p, p, *event.yv,
                                p.parameter);
}

void ResultsFileWriter::pass_done(const PassDone& event) {
  const problem::Problem& p = *event.problem;
  reports::report_equally_spaced(results_file_, p, p, p.num_out_points, *event.spaced);
}

void ResultsFileWriter::fit_options_done(const FitOptionsDone& event) {
  const reports::FitRecord& x = *event.extras;
  // The two flags are tested independently, so an event with both set writes the table before the
  // profile block.
  if (event.multistart) {
    platform::append_results(results_file_,
                             reports::multistart_text(x.starts, x.seed, x.spread, x.best_start));
  }
  if (event.profile) {
    // Only the profile block reads the statistics, so an event for the multi-start table alone may
    // leave that pointer null.
    const Statistics& s = *event.statistics;
    platform::append_results(
        results_file_,
        reports::profile_text(x.profiles, s.ssr, x.profile_threshold, s.dof, x.normal_eigenvalues,
                              x.condition_number, kNearSingularCondition));
  }
}

void ResultsFileWriter::run_done(const RunDone& event) {
  // Only the exact method has tallies to report.
  if (event.method != problem::Method::exact) return;
  platform::append_results(
      results_file_, reports::exact_tally_text(event.integrations, event.fallbacks,
                                               event.shifted_ill_conditioned, event.shifted_lost));
}

}  // namespace estimation
