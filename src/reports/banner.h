// The banner, shown at start-up and written at the top of the results file.
#pragma once

#include <string>

namespace reports {

// The 22 pieces of the banner, concatenated.
std::string banner_text();

}  // namespace reports
