// The HTML report of a fit: one self-contained page (inline SVG plots and CSS,
// no script, nothing fetched) with the settings, a summary, the measured and
// fitted curves, the residuals, the rate constants, their correlations and the
// progress of every search.
#pragma once

#include <string>

#include "reports/fit_record.h"

namespace outputs {

// The whole document, UTF-8, well-formed as XML (XHTML-compatible HTML5), so
// the same text opens in a browser and passes an XML parser. Text from the
// data file (title, date, names) is escaped. Missing pieces (no pass, no rate
// constants, NaN values, an experiment without curves) are stated in the page
// instead of being drawn.
std::string html_report(const reports::FitRecord& r);

}  // namespace outputs
