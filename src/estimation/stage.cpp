// Context phrases of the estimation driver's stages.
#include "estimation/stage.h"

#include <cmath>

#include "input/problem.h"
#include "platform/format.h"

namespace estimation {

namespace {

math::Vector initial_estimates;

// The iteration under way (the driver counts the finished ones).
int current_iteration(const Stage& stage) {
  return stage.iteration != nullptr ? *stage.iteration + 1 : 0;
}

}  // namespace

void remember_initial_estimates(const math::Vector& parameter) { initial_estimates = parameter; }

std::string divergence_note(const math::Vector& parameter) {
  const int count =
      parameter.size() < initial_estimates.size() ? parameter.size() : initial_estimates.size();
  for (int k = 1; k <= count; ++k) {
    const double start = std::fabs(initial_estimates(k));
    const double now = std::fabs(parameter(k));
    if (start > 0.0 && (now > kDivergedFactor * start || std::isnan(now))) {
      return platform::strprintf(
          "; rate constant %d has grown to %g, more than 1e10 times its initial estimate %g: the "
          "search has diverged",
          k, parameter(k), initial_estimates(k));
    }
  }
  // A step past zero: the concentrations then grow exponentially, which is
  // what makes an integration overflow long before a constant grows 1e10-fold.
  for (int k = 1; k <= count; ++k) {
    if (initial_estimates(k) > 0.0 && parameter(k) < 0.0) {
      return platform::strprintf(
          "; rate constant %d has become negative (%g, initial estimate %g), which makes the "
          "concentrations grow exponentially: the search has diverged (its undamped steps "
          "overshot: the command line's --robust takes damped steps, or start nearer the optimum)",
          k, parameter(k), initial_estimates(k));
    }
  }
  return "";
}

std::string describe_stage(const Stage& stage) {
  using platform::strprintf;
  switch (stage.kind) {
    case StageKind::initial_integration:
      return ", during the integration with the initial estimates of the rate constants";
    case StageKind::search_integration:
      return strprintf(", during the integrations of the %s search (pass %d, iteration %d)",
                       stage.search, stage.pass, current_iteration(stage)) +
             divergence_note(input::problem.parameter);
    case StageKind::normal_equations: {
      const std::string note = divergence_note(input::problem.parameter);
      return strprintf(
                 " while solving the normal equations of the %s search (pass %d, "
                 "iteration %d)",
                 stage.search, stage.pass, current_iteration(stage)) +
             (note.empty() ? "; likely causes: a rate constant that the data cannot determine, "
                             "or all measurement times at the initial time"
                           : note);
    }
    case StageKind::statistics:
      return strprintf(
                 " while computing the statistics of pass %d; likely cause: a rate "
                 "constant that the data cannot determine",
                 stage.pass) +
             divergence_note(input::problem.parameter);
    case StageKind::equally_spaced:
      return strprintf(", during the integration for the equally spaced output of pass %d",
                       stage.pass);
  }
  return "";
}

}  // namespace estimation
