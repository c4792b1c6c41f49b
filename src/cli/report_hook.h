// The HTML report of a fit, from the report renderer.
#pragma once

#include <string>

#include "reports/fit_record.h"

namespace cli {

// True when this build has the HTML renderer.
bool html_report_available();

// The whole HTML document of the report; "" when the renderer is not there.
std::string render_html_report(const reports::FitRecord& record);

}  // namespace cli
