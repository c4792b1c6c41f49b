// Showing the banner and writing it to the results file.
#include "run/banner.h"

#include "platform/console.h"
#include "platform/results_file.h"
#include "reports/banner.h"

namespace run {

void write_banner(Destination destination, const std::string& file_name) {
  if (destination == Destination::console) {
    platform::write_text(reports::banner_text());
    return;
  }
  platform::append_results(file_name, reports::banner_text());
}

}  // namespace run
