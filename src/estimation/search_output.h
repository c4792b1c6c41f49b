// The results file's part of the searches and passes: the listener that
// appends their blocks (the headings, each iteration's group, the line of a
// search that did not converge, the final results and the equally spaced
// output of each pass) as the events arrive. The only writer of those blocks.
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

  void pass_started(const PassStarted& event) override;
  void search_started(const SearchStarted& event) override;
  void iteration_done(const IterationDone& event) override;
  void search_done(const SearchDone& event) override;
  void pass_statistics(const PassStatistics& event) override;
  void pass_done(const PassDone& event) override;

 private:
  std::string results_file_;
  bool step_lines_;
};

}  // namespace estimation
