// Results-file text of the searches of the two passes: the headings, the
// group each iteration writes, and the line of a search that stopped before
// converging.
#pragma once

#include <string>

#include "math/one_based.h"

namespace reports {

// The heading before pass 1, without a line end (the first heading of pass 1
// follows on the same line).
std::string passes_heading_text();

// The heading of pass 1 (weights 1/y²) or pass 2 (unit weights), before its
// Newton-Raphson search.
std::string newton_raphson_heading_text(int pass);

// The two heading lines of the quasilinearization search of pass 1 or 2.
std::string quasilinearization_heading_text(int pass);

// The group of one Newton-Raphson iteration: a heading, the change delta(k)
// and the new parameter(k) of every rate constant in %12g, step_line (the
// search_step_text of the iteration when damped steps are on, otherwise ""),
// then an empty line. delta and parameter have one entry per rate constant.
std::string newton_raphson_group_text(const math::Vector& delta,
                                      const math::Vector& parameter,
                                      const std::string& step_line);

// The group of one quasilinearization iteration: an empty line, then every
// new estimate in %g, then step_line as above.
std::string quasilinearization_group_text(const math::Vector& new_estimate,
                                          const std::string& step_line);

// The line of a search that stopped after `iterations` without converging:
// the Newton-Raphson one after an empty line, the quasilinearization one
// followed by an empty line.
std::string newton_raphson_not_converged_text(int iterations);
std::string quasilinearization_not_converged_text(int iterations);

}  // namespace reports
