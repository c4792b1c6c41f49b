// The results file's part of a run of the driver: the listener that appends
// its blocks as the events arrive (the problem, data and network blocks, the
// initial integration, the multi-start's choice, the headings, each
// iteration's group, the line of a search that did not converge, the final
// results and the equally spaced output of each pass, the multi-start table
// and profile block, the exact method's closing line). During a fit it is the
// results file's only writer.
#pragma once

#include <string>
#include <utility>

#include "estimation/search.h"

namespace estimation {

class ResultsFileWriter final : public SearchListener {
 public:
  // step_lines: each iteration's group ends with the step it took (damped
  // searches).
  ResultsFileWriter(std::string results_file, bool step_lines)
      : results_file_(std::move(results_file)), step_lines_(step_lines) {}

  void run_started(const RunStarted& event) override;
  void initial_integration(const InitialIntegration& event) override;
  void start_chosen(const StartChosen& event) override;
  void pass_started(const PassStarted& event) override;
  void search_started(const SearchStarted& event) override;
  void iteration_done(const IterationDone& event) override;
  void search_done(const SearchDone& event) override;
  void pass_statistics(const PassStatistics& event) override;
  void pass_done(const PassDone& event) override;
  void fit_options_done(const FitOptionsDone& event) override;
  void run_done(const RunDone& event) override;

 private:
  std::string results_file_;
  bool step_lines_;
};

}  // namespace estimation
