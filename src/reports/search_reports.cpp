// Results-file text of the Newton-Raphson and quasilinearization searches.
#include "reports/search_reports.h"

#include <cassert>

#include "platform/format.h"

namespace reports {

namespace {

constexpr int kFirstPass = 1;
[[maybe_unused]] constexpr int kSecondPass = 2;

using platform::strprintf;

}  // namespace

std::string passes_heading_text() { return "\n\nNewton-Ralphson iterative convergence procedure"; }

std::string newton_raphson_heading_text(int pass) {
  assert(pass == kFirstPass || pass == kSecondPass);
  return pass == kFirstPass ? "Iterative convergence using wf=1/y^2\n"
                            : "Iterative convergence using wf=1\n";
}

std::string quasilinearization_heading_text(int pass) {
  assert(pass == kFirstPass || pass == kSecondPass);
  std::string text = "Iterative quasilinearization convergence procedure\n";
  text += pass == kFirstPass ? "Quasilinearization convergence with weighting factors=1/y^2\n"
                             : "Quasilinearization convergence with unit weighting factors\n";
  return text;
}

std::string newton_raphson_group_text(const math::Vector& delta,
                                      const math::Vector& parameter,
                                      const std::string& step_line) {
  assert(delta.size() == parameter.size());
  std::string text = "Output parameter search vector\n";
  for (int k = 1; k <= parameter.size(); ++k) {
    text += strprintf("delta [%d] for NR/P method= %12g and new parm= %12g\n", k, delta(k),
                      parameter(k));
  }
  text += step_line;
  text += "\n";
  return text;
}

std::string quasilinearization_group_text(const math::Vector& new_estimate,
                                          const std::string& step_line) {
  std::string text = "\n";
  for (int k = 1; k <= new_estimate.size(); ++k) {
    text += strprintf("new parameter estimate[%d]= %g\n", k, new_estimate(k));
  }
  text += step_line;
  return text;
}

std::string newton_raphson_not_converged_text(int iterations) {
  return strprintf("\nConvergence was not obtained in %d iterations\n", iterations);
}

std::string quasilinearization_not_converged_text(int iterations) {
  return strprintf("Convergence was not obtained in %d iterations\n\n", iterations);
}

}  // namespace reports
