// Progress of a batch run on standard error.
#include "cli/progress.h"

#include <cstring>
#include <exception>

#include "platform/console.h"
#include "platform/format.h"

namespace cli {

namespace {

// How often the line in place is redrawn during an integration, and how many
// steps pass between two looks at the clock.
constexpr double kRedrawSeconds = 0.2;
constexpr long kStepsPerClockCheck = 512;
constexpr const char* kExplicitIntegrator = "dverk";

Progress* g_observer = nullptr;

void observe(const odeverc::StepInfo& info, const math::Vector& y, int count) {
  if (g_observer != nullptr) g_observer->step(info, y, count);
}

}  // namespace

Progress::Progress(const ProgressSettings& settings, std::FILE* err)
    : settings_(settings),
      err_(err),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() {
  if (observing_) {
    odeverc::set_step_observer(nullptr);
    g_observer = nullptr;
  }
  // A fatal error on its way to the batch run's report leaves the line in
  // place: its message starts on the next line, after the step it met.
  if (std::uncaught_exceptions() == 0) clear_line();
}

void Progress::observe_steps() {
  g_observer = this;
  observing_ = true;
  odeverc::set_step_observer(observe);
}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::draw(const std::string& text) {
  if (settings_.quiet || !settings_.terminal) return;
  const std::string line = "\r\x1b[K" + text;
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  line_shown_ = true;
  last_draw_ = std::chrono::steady_clock::now();
}

void Progress::clear_line() {
  if (!line_shown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  line_shown_ = false;
}

std::string Progress::summary_line(const estimation::SearchDone& search, double seconds) {
  return platform::strprintf(
      "pass %d, %s search: %s after %d iteration%s, sum of squares %.6g, "
      "%.1f s",
      search.pass, search.search, search.converged ? "converged" : "NOT converged",
      search.iterations, search.iterations == 1 ? "" : "s", search.last_ssr, seconds);
}

void Progress::search_started(const estimation::SearchStarted& event) {
  pass_ = event.pass;
  search_ = event.search;
  iteration_ = 0;
  has_ssr_ = false;
  draw(platform::strprintf("pass %d, %s search, iteration 1, %.1f s", pass_, search_.c_str(),
                           elapsed()));
}

void Progress::iteration_done(const estimation::IterationDone& event) {
  iteration_ = event.iteration;
  ssr_ = event.ssr;
  has_ssr_ = true;
  draw(platform::strprintf("pass %d, %s search, iteration %d, sum of squares %.6g, %.1f s", pass_,
                           search_.c_str(), iteration_ + 1, ssr_, elapsed()));
}

void Progress::search_done(const estimation::SearchDone& event) {
  // What follows the searches of a pass is its statistics and output.
  search_.clear();
  has_ssr_ = false;
  if (settings_.quiet) return;
  clear_line();
  const std::string line = summary_line(event, elapsed()) + "\n";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
}

void Progress::step(const odeverc::StepInfo& info, const math::Vector& y, int count) {
  if (settings_.steps) platform::write_text(odeverc::progress_line(info.h, info.x, y, count));
  if (settings_.quiet) return;
  if (!hint_given_ && info.steps > kStiffHintSteps &&
      std::strcmp(info.integrator, kExplicitIntegrator) == 0) {
    hint_given_ = true;
    clear_line();
    std::fputs(kStiffHint, err_);
    std::fflush(err_);
  }
  if (!settings_.terminal) return;
  // The clock is read at the first step of each output interval (every call
  // of the engines that report once per output time) and every
  // kStepsPerClockCheck steps of the step-by-step integrators.
  if (++steps_seen_ % kStepsPerClockCheck != 0 && info.steps > 1) return;
  if (!redraw_due()) return;
  // Engines that report at the output times themselves have x = xend.
  draw(status() + (info.x == info.xend
                       ? platform::strprintf(", experiment %d at t=%g", info.experiment, info.x)
                       : platform::strprintf(", experiment %d at t=%g (output point at t=%g)",
                                             info.experiment, info.x, info.xend)));
}

void Progress::normal_equations(double fraction) {
  if (!redraw_due()) return;
  draw(status() +
       platform::strprintf(", normal equations %d %%", static_cast<int>(fraction * 100)));
}

bool Progress::redraw_due() const {
  if (settings_.quiet || !settings_.terminal) return false;
  const auto now = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(now - last_draw_).count() >= kRedrawSeconds;
}

std::string Progress::status() const {
  std::string text;
  if (!search_.empty()) {
    text = platform::strprintf("pass %d, %s search, iteration %d", pass_, search_.c_str(),
                               iteration_ + 1);
  } else {
    text = pass_ > 0 ? platform::strprintf("pass %d, statistics and output", pass_)
                     : std::string("integrating");
  }
  if (has_ssr_) text += platform::strprintf(", sum of squares %.6g", ssr_);
  return text + platform::strprintf(", %.1f s", elapsed());
}

}  // namespace cli
