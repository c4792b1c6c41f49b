// Context phrases of the estimation driver's stages.
#include "estimation/stage.h"

#include <cmath>

#include "platform/format.h"
#include "problem/problem.h"

namespace estimation {

namespace {

// The iteration under way (the driver counts the finished ones).
int current_iteration(const Stage& stage) {
  // With two finished iterations the answer is 3; a stage without a counter gives 0.
  return stage.iteration != nullptr ? *stage.iteration + 1 : 0;
}

// What may have driven pass 1 off: its weights 1/y² make measured values
// below the integrations' absolute tolerance count as much as the largest
// ones, though the model values there are only accurate to about that
// tolerance, so the search fits the integration's error. "" when no nonzero
// value lies below it.
std::string tiny_values_note(const problem::Problem& p) {
  long tiny = 0;
  long values = 0;
  for (int e = 1; e <= p.num_exps && e <= p.yexp.size(); ++e) {
    for (int j = 1; j <= p.yexp(e).rows(); ++j) {
      for (int l = 1; l <= p.yexp(e).cols(); ++l) {
        const double y = std::fabs(p.yexp(e)(j, l));
        ++values;
        if (y > 0.0 && y < p.abs_tol) ++tiny;
      }
    }
  }
  if (tiny == 0) return "";
  return platform::strprintf(
      "; likely cause: %ld of the %ld measured values %s below the absolute tolerance %g, where "
      "the model values are only about that accurate, yet pass 1 weights them by 1/y^2: write "
      "them as 0 (weight 1)",
      tiny, values, tiny == 1 ? "lies" : "lie", p.abs_tol);
}

// The divergence note of a search stage, with the likely cause in pass 1.
std::string search_note(const Stage& stage) {
  if (stage.problem == nullptr || stage.initial_estimates == nullptr) return "";
  std::string note = divergence_note(stage.problem->parameter, *stage.initial_estimates);
  if (!note.empty() && stage.pass == 1) note += tiny_values_note(*stage.problem);
  return note;
}

}  // namespace

std::string divergence_note(const math::Vector& parameter, const math::Vector& initial_estimates) {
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
             search_note(stage);
    case StageKind::normal_equations: {
      const std::string note = search_note(stage);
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
             (stage.problem != nullptr && stage.initial_estimates != nullptr
                  ? divergence_note(stage.problem->parameter, *stage.initial_estimates)
                  : "");
    case StageKind::equally_spaced:
      return strprintf(", during the integration for the equally spaced output of pass %d",
                       stage.pass);
  }
  return "";
}

}  // namespace estimation
