// The progress display: what reaches standard error on a terminal and
// elsewhere, and the stiffness hint.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// Standard error as a temporary file whose text the test reads back.
class ErrFile {
 public:
  ErrFile() : f_(std::tmpfile()) {}
  ~ErrFile() { std::fclose(f_); }
  ErrFile(const ErrFile&) = delete;
  ErrFile& operator=(const ErrFile&) = delete;
  std::FILE* get() const { return f_; }
  std::string text() const {
    std::fflush(f_);
    const long end = std::ftell(f_);
    std::string s(static_cast<std::size_t>(end), '\0');
    std::rewind(f_);
    s.resize(std::fread(s.data(), 1, s.size(), f_));
    std::fseek(f_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* f_;
};

odeverc::StepInfo step_info(const char* integrator, long steps) {
  return odeverc::StepInfo{integrator, 1e-6, 0.5, 0.0, 1.0, steps, 1};
}

// One search of two iterations, as the estimation driver reports it.
void one_search(cli::Progress& p) {
  p.search_started({.pass = 1, .search = "Newton-Raphson"});
  p.iteration_done({.pass = 1, .search = "Newton-Raphson", .iteration = 1, .ssr = 0.5});
  p.iteration_done({.pass = 1, .search = "Newton-Raphson", .iteration = 2, .ssr = 0.25});
  p.search_done({.pass = 1,
                 .search = "Newton-Raphson",
                 .converged = true,
                 .iterations = 2,
                 .last_ssr = 0.25});
}

TEST(Progress, NotATerminalGetsOnlyTheSummaryLine) {
  const ErrFile err;
  {
    cli::Progress p({.terminal = false, .quiet = false, .steps = false}, err.get());
    one_search(p);
  }
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("pass 1, Newton-Raphson search: converged after 2 iterations, sum of "
                       "squares 0.25, ",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(Progress, TerminalLineIsRedrawnInPlaceThenReplacedByTheSummary) {
  const ErrFile err;
  {
    cli::Progress p({.terminal = true, .quiet = false, .steps = false}, err.get());
    one_search(p);
  }
  const std::string text = err.text();
  EXPECT_NE(text.find("\r\x1b[Kpass 1, Newton-Raphson search, iteration 3, sum of squares 0.25"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\x1b[Kpass 1, Newton-Raphson search: converged after 2 iterations"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // only the summary ends a line
}

TEST(Progress, QuietWritesNothing) {
  const ErrFile err;
  {
    cli::Progress p({.terminal = true, .quiet = true, .steps = false}, err.get());
    one_search(p);
    p.step(step_info("dverk", cli::kStiffHintSteps + 1), math::Vector(1), 1);
  }
  EXPECT_EQ(err.text(), "");
}

TEST(Progress, StiffHintOnceForTheExplicitMethodOnly) {
  struct Case {
    const char* name;
    const char* integrator;
    long steps;
    bool hint;
  };
  const Case cases[] = {
      {"explicit, over the bound", "dverk", cli::kStiffHintSteps + 1, true},
      {"explicit, at the bound", "dverk", cli::kStiffHintSteps, false},
      {"stiff method, over the bound", "SGRK23", cli::kStiffHintSteps + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrFile err;
    {
      cli::Progress p({.terminal = false, .quiet = false, .steps = false}, err.get());
      for (int i = 0; i < 3; ++i) p.step(step_info(c.integrator, c.steps), math::Vector(1), 1);
    }
    EXPECT_EQ(err.text(), c.hint ? std::string(cli::kStiffHint) : std::string());
  }
}

TEST(Progress, StepsWritesTheDialoguesStepLineOnTheConsole) {
  const testing_support::ConsoleCapture console;
  const ErrFile err;
  {
    cli::Progress p({.terminal = false, .quiet = true, .steps = true}, err.get());
    math::Vector y(2);
    y(1) = 0.25;
    y(2) = 0.75;
    p.step(step_info("SGRK23", 1), y, 2);
  }
  EXPECT_EQ(console.output(), "h=1e-06,x=0.5 ,0.25 ,0.75\n");
  EXPECT_EQ(err.text(), "");
}

// A long iteration keeps the line moving: an engine that reports once per
// output time (BDF, exact) redraws it at its next output time once the
// redraw interval has passed (it used to wait for 512 reports, some 17
// integrations of a 30-point experiment), and the normal equations show how
// far they have got. Only on a terminal, and not with -q.
TEST(Progress, LongIterationsKeepTheLineMoving) {
  struct Case {
    const char* name;
    cli::ProgressSettings settings;
    bool shown;
  };
  const Case cases[] = {
      {"terminal", {.terminal = true, .quiet = false, .steps = false}, true},
      {"terminal, -q", {.terminal = true, .quiet = true, .steps = false}, false},
      {"log file", {.terminal = false, .quiet = false, .steps = false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrFile err;
    {
      cli::Progress p(c.settings, err.get());
      p.search_started({.pass = 1, .search = "Newton-Raphson"});
      p.iteration_done({.pass = 1, .search = "Newton-Raphson", .iteration = 1, .ssr = 0.5});
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      odeverc::StepInfo info = step_info("CVODE", 1);
      info.experiment = 3;
      p.step(info, math::Vector(1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      p.normal_equations(0.4);
      // The statistics after the searches are not the last search's.
      p.search_done({.pass = 1,
                     .search = "Newton-Raphson",
                     .converged = true,
                     .iterations = 1,
                     .last_ssr = 0.5});
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      p.normal_equations(0.5);
    }
    const std::string text = err.text();
    const auto has = [&text](const std::string& piece) {
      return text.find(piece) != std::string::npos;
    };
    EXPECT_EQ(has("\r\x1b[Kpass 1, Newton-Raphson search, iteration 2, sum of squares 0.5, "),
              c.shown)
        << text;
    EXPECT_EQ(has(" s, experiment 3 at t=0.5 (output point at t=1)"), c.shown) << text;
    EXPECT_EQ(has(" s, normal equations 40 %"), c.shown) << text;
    EXPECT_EQ(has("\r\x1b[Kpass 1, statistics and output, "), c.shown) << text;
    EXPECT_EQ(has(" s, normal equations 50 %"), c.shown) << text;
    EXPECT_EQ(text.find('\r') == std::string::npos, !c.shown) << text;
  }
}

}  // namespace
