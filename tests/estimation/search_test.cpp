// The search loop with a scripted step kind (convergence, the iteration
// limit, a step that fails, constants that are no longer finite) and a
// listener that records the events; then the driver's passes as that
// listener and the results file see them.
#include "estimation/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "estimation/estimation.h"
#include "estimation/normal.h"
#include "fit_fixture.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "support/test_support.h"

namespace {

using estimation::StepKind;

// One planned step: the change of the single rate constant and its kind.
struct Planned {
  double delta = 0.0;
  StepKind kind = StepKind::kPlain;
};

// Takes the planned steps in turn (the last one again when they run out),
// writing `ssr_base + i` as the sum of squares of call i when asked.
class ScriptedStep final : public estimation::SearchStep {
 public:
  ScriptedStep(std::vector<Planned> plan, int max_iterations)
      : plan_(std::move(plan)), max_iterations_(max_iterations) {}
  const char* name() const override { return "scripted"; }
  int max_iterations() const override { return max_iterations_; }
  double criterion() const override { return 1e-6; }
  estimation::StepOutcome take(const problem::Problem& p,
                               const estimation::IterationStages* stages,
                               double* ssr) override {
    const Planned& next = plan_[std::min(calls_, plan_.size() - 1)];
    ++calls_;
    ssr_asked_ = ssr != nullptr;
    stage_iteration_ = stages != nullptr ? *stages->integrating.iteration : -1;
    if (ssr != nullptr) *ssr = 100.0 + static_cast<double>(calls_);
    const math::Vector delta{next.delta};
    math::Vector parameter = p.parameter;
    parameter(1) = parameter(1) + next.delta;
    return estimation::StepOutcome{estimation::ParameterUpdate{parameter, delta}, next.kind};
  }
  std::size_t calls_ = 0;
  bool ssr_asked_ = false;
  int stage_iteration_ = -2;  // what the stage frames said the last call's iteration was

 private:
  std::vector<Planned> plan_;
  int max_iterations_;
};

// Every event as one line, in order.
class Recorder final : public estimation::SearchListener {
 public:
  explicit Recorder(bool wants_ssr = false) : wants_ssr_(wants_ssr) {}
  bool wants_ssr() const override { return wants_ssr_; }
  void pass_started(const estimation::PassStarted& e) override { add("pass started", e.pass); }
  void search_started(const estimation::SearchStarted& e) override {
    add(std::string("started ") + e.search, e.pass);
  }
  void iteration_done(const estimation::IterationDone& e) override {
    add(std::string("iteration ") + std::to_string(e.iteration) + " " + e.search, e.pass);
    ssr.push_back(e.ssr);
    parameter.push_back((*e.parameter)(1));
  }
  void search_done(const estimation::SearchDone& e) override {
    add(std::string("done ") + e.search + (e.converged ? " converged " : " not converged ") +
            std::to_string(e.iterations),
        e.pass);
    last_ssr = e.last_ssr;
  }
  void pass_statistics(const estimation::PassStatistics& e) override { add("statistics", e.pass); }
  void pass_done(const estimation::PassDone& e) override { add("pass done", e.pass); }
  void run_started(const estimation::RunStarted& /*e*/) override { add("run started", 0); }
  void initial_integration(const estimation::InitialIntegration& /*e*/) override {
    add("initial integration", 0);
  }
  void start_chosen(const estimation::StartChosen& e) override {
    add("start " + std::to_string(e.best_start) + " of " + std::to_string(e.total), 0);
  }
  void fit_options_done(const estimation::FitOptionsDone& e) override {
    add(e.multistart ? "multi-start table" : "profiles", 2);
  }
  void run_done(const estimation::RunDone& /*e*/) override { add("run done", 0); }

  std::vector<std::string> events;
  std::vector<double> ssr;
  std::vector<double> parameter;
  double last_ssr = -1.0;

 private:
  void add(const std::string& what, int pass) {
    events.push_back(what + " (pass " + std::to_string(pass) + ")");
  }
  bool wants_ssr_;
};

problem::Problem one_constant(double k) {
  problem::Problem p;
  p.num_parms = 1;
  p.parameter = math::Vector{k};
  return p;
}

std::vector<std::string> iterations_then_done(int n, const std::string& done, int pass) {
  const std::string tail = " (pass " + std::to_string(pass) + ")";
  std::vector<std::string> e{"started scripted" + tail};
  for (int i = 1; i <= n; ++i) e.push_back("iteration " + std::to_string(i) + " scripted" + tail);
  e.push_back("done scripted " + done + tail);
  return e;
}

TEST(SearchLoop, StopsAtConvergenceTheLimitOrAStepOfKindNone) {
  struct Case {
    const char* name;
    std::vector<Planned> plan;
    int max_iterations;
    int iterations;
    bool converged;
    double final_k;
  };
  const Case cases[] = {
      {"first step within the criterion", {{1e-9}}, 5, 1, true, 1.0 + 1e-9},
      {"never within it: the limit", {{0.5}}, 4, 4, false, 3.0},
      {"within it at the limit's iteration", {{0.5}, {1e-9}}, 2, 2, true, 1.5 + 1e-9},
      // A damped step is not the search's own: it never converges the search.
      {"damped within the criterion",
       {{0.5}, {1e-9, StepKind::kDamped}, {0.0}},
       10,
       3,
       true,
       1.5 + 1e-9},
      // A step of kind none leaves the constants and ends the search.
      {"failing step", {{0.5}, {0.0, StepKind::kNone}}, 10, 2, false, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    problem::Problem p = one_constant(1.0);
    ScriptedStep step(c.plan, c.max_iterations);
    Recorder recorder;
    estimation::SearchListeners listeners;
    listeners.add(&recorder);
    const estimation::SearchResult r = estimation::run_search(p, step, 2, listeners);
    EXPECT_EQ(r.iterations, c.iterations);
    EXPECT_EQ(r.converged, c.converged);
    EXPECT_EQ(step.calls_, static_cast<std::size_t>(c.iterations));
    EXPECT_DOUBLE_EQ(p.parameter(1), c.final_k);
    EXPECT_EQ(
        recorder.events,
        iterations_then_done(
            c.iterations,
            (c.converged ? "converged " : "not converged ") + std::to_string(c.iterations), 2));
    EXPECT_DOUBLE_EQ(recorder.parameter.back(), c.final_k);
  }
}

// The sums of squares are computed only when a listener wants them; the
// stage frames exist only in the driver's passes and name the iteration
// under way.
TEST(SearchLoop, SumsOfSquaresAndStageFramesOnlyWhereWanted) {
  for (const bool wanted : {false, true}) {
    for (const int pass : {estimation::kNoPass, 1}) {
      SCOPED_TRACE(std::string(wanted ? "wanted" : "not wanted") + ", pass " +
                   std::to_string(pass));
      problem::Problem p = one_constant(1.0);
      ScriptedStep step({{0.5}, {0.25}, {1e-9}}, 10);
      Recorder quiet(false);
      Recorder wanting(wanted);
      estimation::SearchListeners listeners;
      listeners.add(&quiet);
      listeners.add(&wanting);
      estimation::run_search(p, step, pass, listeners);
      EXPECT_EQ(step.ssr_asked_, wanted);
      EXPECT_EQ(step.stage_iteration_, pass == estimation::kNoPass ? -1 : 2);
      const std::vector<double> ssr =
          wanted ? std::vector<double>{101.0, 102.0, 103.0} : std::vector<double>{0.0, 0.0, 0.0};
      EXPECT_EQ(quiet.ssr, ssr);
      EXPECT_EQ(wanting.ssr, ssr);
      EXPECT_EQ(wanting.last_ssr, ssr.back());
      EXPECT_EQ(quiet.events, wanting.events);
    }
  }
}

// A constant that is no longer finite ends the run before the iteration's
// event, naming the search, the pass (if any) and the iteration.
TEST(SearchLoop, NonFiniteConstantEndsTheRunBeforeTheIterationsEvent) {
  struct Case {
    int pass;
    const char* message;
  };
  const Case cases[] = {
      {2,
       "scripted search, pass 2, iteration 2: rate constant 1 became inf (not finite); "
       "the search diverged"},
      {estimation::kNoPass,
       "scripted search, iteration 2: rate constant 1 became inf (not finite); the search "
       "diverged"},
  };
  const platform::ConsoleMute mute;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    problem::Problem p = one_constant(1.0);
    ScriptedStep step({{0.5}, {std::numeric_limits<double>::infinity()}}, 10);
    Recorder recorder;
    estimation::SearchListeners listeners;
    listeners.add(&recorder);
    std::string message;
    try {
      estimation::run_search(p, step, c.pass, listeners);
    } catch (const platform::Error& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    const std::string tail = " (pass " + std::to_string(c.pass) + ")";
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"started scripted" + tail, "iteration 1 scripted" + tail}));
  }
}

// 1 -> 2 measured in component 2 at four times (a little off the model), the
// tables set up and an empty results.txt in the working directory.
problem::Problem one_reaction_fit() {
  problem::Problem p = fit_fixture::network(
      2, {2}, {{1, 2, 0.5}}, {1, 0}, {1, 2, 3, 4},
      [](double t, int) { return 1.0 - std::exp(-0.3 * t) + 0.01 * std::sin(7.0 * t); });
  fit_fixture::set_up_tables();
  testing_support::write_file("results.txt", "");
  return p;
}

// The driver's two passes as a listener sees them: each pass's searches in
// order, its statistics and end; the fit record and the results file hold
// as many iterations as the events said.
TEST(SearchLoop, DriverPassesSendTheirEventsInOrder) {
  const platform::ConsoleMute mute;
  const testing_support::ScopedTempDir dir;
  problem::Problem p = one_reaction_fit();
  reports::FitRecord record;
  Recorder recorder(true);
  estimation::RunSettings settings;
  settings.record = &record;
  settings.observer = &recorder;
  estimation::run_estimation(p, "results.txt", settings);

  ASSERT_EQ(record.passes.size(), 2u);
  std::vector<std::string> expected{"run started (pass 0)", "initial integration (pass 0)"};
  int nr_iterations = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    const std::string tail = " (pass " + std::to_string(pass) + ")";
    expected.push_back("pass started" + tail);
    for (const reports::SearchRecord& s :
         record.passes[static_cast<std::size_t>(pass - 1)].searches) {
      expected.push_back("started " + s.name + tail);
      for (int i = 1; i <= s.iterations; ++i) {
        expected.push_back("iteration " + std::to_string(i) + " " + s.name + tail);
      }
      expected.push_back("done " + s.name + (s.converged ? " converged " : " not converged ") +
                         std::to_string(s.iterations) + tail);
      ASSERT_EQ(s.rows.size(), static_cast<std::size_t>(s.iterations));
      EXPECT_GT(s.rows.back().ssr, 0.0);
      if (s.name == estimation::kNewtonRaphsonName) nr_iterations += s.iterations;
    }
    expected.push_back("statistics" + tail);
    expected.push_back("pass done" + tail);
  }
  expected.push_back("run done (pass 0)");
  EXPECT_EQ(recorder.events, expected);
  const std::string text = testing_support::read_file("results.txt");
  int groups = 0;
  for (std::size_t at = text.find("Output parameter search vector"); at != std::string::npos;
       at = text.find("Output parameter search vector", at + 1)) {
    ++groups;
  }
  EXPECT_EQ(groups, nr_iterations);
}

// The normal progress of a run is the one its settings hand in: told on the
// driver's thread, each set of sums up to the whole, once per iteration at
// least and for the statistics of both passes.
TEST(SearchLoop, DriverTellsTheNormalProgressOfItsSettings) {
  class Told final : public estimation::NormalProgress {
   public:
    void normal_equations(double fraction) override {
      fractions.push_back(fraction);
      threads.push_back(std::this_thread::get_id());
    }
    std::vector<double> fractions;
    std::vector<std::thread::id> threads;
  };
  const testing_support::ScopedTempDir dir;
  std::FILE* console = std::fopen("console.output", "w");
  platform::set_console_streams(nullptr, console);
  problem::Problem p = one_reaction_fit();
  reports::FitRecord record;
  Told told;
  estimation::RunSettings settings;
  settings.record = &record;
  settings.normal_progress = &told;
  estimation::run_estimation(p, "results.txt", settings);
  platform::set_console_streams(nullptr, stdout);
  std::fclose(console);

  int iterations = 0;
  for (const reports::PassRecord& pass : record.passes) {
    for (const reports::SearchRecord& search : pass.searches) iterations += search.iterations;
  }
  const auto wholes = std::count(told.fractions.begin(), told.fractions.end(), 1.0);
  EXPECT_EQ(wholes, iterations + 2);  // the covariance matrix of each pass's statistics
  for (std::size_t i = 0; i < told.threads.size(); ++i) {
    EXPECT_EQ(told.threads[i], std::this_thread::get_id());
    EXPECT_GT(told.fractions[i], 0.0);
    EXPECT_LE(told.fractions[i], 1.0);
  }
}

}  // namespace

// With the fit options the run tells the start chosen before the passes, and
// the multi-start table and then the profiles after pass 2's statistics,
// each block reaching the results file once, through the writer.
TEST(SearchLoop, FitOptionsBlocksAreEventsOfTheRun) {
  const platform::ConsoleMute mute;
  const testing_support::ScopedTempDir dir;
  problem::Problem p = one_reaction_fit();
  Recorder recorder;
  estimation::RunSettings settings;
  settings.observer = &recorder;
  settings.fit.starts = 2;
  settings.fit.profile = true;
  estimation::run_estimation(p, "results.txt", settings);

  const std::vector<std::string>& e = recorder.events;
  const auto at = [&](const std::string& what) {
    return std::find(e.begin(), e.end(), what) - e.begin();
  };
  ASSERT_LT(at("start 1 of 2 (pass 0)"), at("pass started (pass 1)"));
  EXPECT_GT(at("start 1 of 2 (pass 0)"), at("initial integration (pass 0)"));
  EXPECT_EQ(at("multi-start table (pass 2)"), at("statistics (pass 2)") + 1);
  EXPECT_EQ(at("profiles (pass 2)"), at("statistics (pass 2)") + 2);
  EXPECT_EQ(at("pass done (pass 2)"), at("statistics (pass 2)") + 3);
  EXPECT_EQ(e.back(), "run done (pass 0)");
  const std::string text = testing_support::read_file("results.txt");
  const auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Profile-likelihood 95% limits"), 1)
      << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}
