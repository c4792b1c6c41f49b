// printf-exact formatting into std::string, so every number of the console
// and of the results file is rendered by the C library's own rules.
#pragma once

#include <string>

namespace platform {

// Formats like snprintf and returns the text. The format is checked at compile
// time (-Wformat=2), so a wrong argument type is a build error.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);

}  // namespace platform
