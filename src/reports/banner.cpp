// The banner: program notice, version, what the program does, the method's
// literature reference, contact and release information; on the console and
// in the results file.
#include "reports/banner.h"

#include <array>
#include <string_view>

#include "platform/console.h"
#include "platform/results_file.h"

namespace reports {

namespace {

// Assembles one fixed text and sends it to two places: banner_text joins the pieces in array
// order, and both the console and the results-file function call it afresh, so the two outputs
// cannot differ. The pieces carry their own spaces and line ends; the fifth has no line end and
// runs on into the sixth. The declared size must follow the list: a 23rd piece would not compile,
// while a removed one would leave an empty view at the end.
constexpr std::array<std::string_view, 22> kBannerPieces = {
    "ratefit: rate constants of first order reaction networks, (c) the ratefit project, 2026\n",
    "Version 0.1.0, released 22 December 2026\n",
    "This program estimates parameters in networks of first order reactions\n",
    "by Newton-Ralphson/Marquadt and quasilinearization search algorithim.\n\n",
    "The ODE model is developed from the reactant and product species ",
    "for each reation.\n",
    "The ODE model is solved by an explicit Runge-Kutta method,\n",
    "or optionally by a stiffly accurate semiexplicit Runge-Kutta method.\n\n",
    "For this program the initial conditions must be known.\n",
    "This program is intended for estimation of kinetic parameters from\n",
    "batch reaction data.\n\n",
    "Method: R. E. Bellman and R. E. Kalaba,\n",
    "Quasilinearization and Nonlinear Boundary-Value Problems, American Elsevier, New York, "
    "1965,\n",
    "chapter one, Newton-Raphson method and quasilinearization, pages 7-22.\n\n",
    "Contact: the ratefit project\n",
    "Maintainers of ratefit\n",
    "Questions, faults and wishes: open an issue\n",
    "in the issue tracker of the ratefit repository,\n",
    "where every release is also announced.\n",
    "E-mail: none; please use the issue tracker\n",
    "First published 22 December 2026\n",
    "Release history: see the README and the repository log\n\n",
};

}  // namespace

std::string banner_text() {
  std::string text;
  // Nothing is put between pieces, so a piece without a trailing newline or space joins directly
  // onto the next.
  for (const std::string_view piece : kBannerPieces) text.append(piece);
  return text;
}

void show_banner() { platform::write_text(banner_text()); }

void report_banner(const std::string& results_file) {
  platform::append_results(results_file, banner_text());
}

}  // namespace reports
