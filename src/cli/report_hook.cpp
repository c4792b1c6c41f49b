// The HTML report of a fit. The renderer is not part of this build yet, so
// --report has nothing to write.
#include "cli/report_hook.h"

namespace cli {

bool html_report_available() { return false; }

std::string render_html_report(const reports::FitRecord& /*record*/) { return ""; }

}  // namespace cli
