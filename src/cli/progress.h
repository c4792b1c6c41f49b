// Progress of a batch run on standard error. On a terminal: one line updated
// in place (pass, search, iteration, sum of squares, elapsed time and, during
// a long integration, the experiment and how far its time has got), then one
// summary line per search; a long iteration keeps the line moving (the
// experiment and time of its integrations at every output time, then how far
// its normal equations have got). Elsewhere (a log file, a pipe): only the
// summary lines. Besides, once per run, a hint when the explicit method needs more
// than kStiffHintSteps steps between two output times. --steps writes the
// integrators' per-step lines on standard output.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "estimation/estimation.h"
#include "estimation/normal.h"
#include "math/one_based.h"
#include "odeverc/driver_common.h"

namespace cli {

inline constexpr long kStiffHintSteps = 100000;
inline constexpr const char* kStiffHint =
    "ratefit: this problem looks stiff; --method stiff is usually much faster\n";

struct ProgressSettings {
  bool terminal = false;  // standard error is a terminal
  bool quiet = false;     // nothing at all (but errors and warnings)
  bool steps = false;     // the per-step lines on standard output
};

class Progress : public estimation::SearchListener, public estimation::NormalProgress {
 public:
  // Writes to `err` (standard error in the program, a file in tests).
  Progress(const ProgressSettings& settings, std::FILE* err);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Makes this object the integrators' step observer until it goes.
  void observe_steps();

  // The line shows each iteration's sum of squares.
  bool wants_ssr() const override { return true; }
  void search_started(const estimation::SearchStarted& event) override;
  void iteration_done(const estimation::IterationDone& event) override;
  void search_done(const estimation::SearchDone& event) override;
  void step(const odeverc::StepInfo& info, const math::Vector& y, int count);
  // How far the normal equations of the iteration under way have got
  // (0 .. 1): on a terminal the line then ends "normal equations 40 %".
  // The run is handed this object as its RunSettings' normal_progress.
  void normal_equations(double fraction) override;

  // Removes the line in place before other text goes to standard error.
  void clear_line();

  // The summary line of a search, without line end.
  static std::string summary_line(const estimation::SearchDone& search, double seconds);

 private:
  double elapsed() const;
  void draw(const std::string& text);
  // True when the line in place is due to be redrawn (a terminal, not
  // quiet, kRedrawSeconds since the last draw).
  bool redraw_due() const;
  // The search, iteration, sum of squares and elapsed time of the line.
  std::string status() const;

  ProgressSettings settings_;
  std::FILE* err_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  int pass_ = 0;
  std::string search_;
  int iteration_ = 0;
  double ssr_ = 0.0;
  bool has_ssr_ = false;
  bool line_shown_ = false;
  bool hint_given_ = false;
  long steps_seen_ = 0;
  bool observing_ = false;
};

}  // namespace cli
