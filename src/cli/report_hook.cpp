// The HTML report of a fit, from the report renderer.
#include "cli/report_hook.h"

#include "reports/html_report.h"

namespace cli {

bool html_report_available() { return true; }

std::string render_html_report(const reports::FitRecord& record) {
  return reports::html_report(record);
}

}  // namespace cli
