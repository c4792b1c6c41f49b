// Parsing of the fit options from one comma-separated text.
#include "estimation/fit_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/fatal.h"
#include "platform/format.h"

namespace estimation {

namespace {

// Turns a comma-separated text into a FitOptions, or ends the run at the first word it cannot
// accept. Text from the environment goes through the same parser as text passed in directly, and
// the name of its source travels along for the error message. Each word is checked as it is read,
// but the tie between start-index and starts waits for the end of the text, so that words may come
// in any order.
constexpr const char* kEnvironmentVariable = "RATEFIT_FIT_OPTIONS";
constexpr long kMaxCount = 1000000;
constexpr long kMaxSeed = 4294967295L;

[[noreturn]] void refuse(const char* where, const std::string& word, const char* why) {
  platform::fatal_error(
      platform::strprintf("%s: fit option '%s' %s; known: robust, starts=N, seed=S, spread=F, "
                          "start-index=I, profile, threads=T",
                          where, word.c_str(), why));
}

long whole_number(const char* where,
                  const std::string& word,
                  const std::string& value,
                  long lowest,
                  long highest = kMaxCount) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  // The empty value needs its own test: strtol returns 0 for it with end at the terminator, so
  // "seed=" would otherwise pass as 0.
  if (value.empty() || *end != '\0' || errno != 0 || n < lowest || n > highest) {
    refuse(where, word, "needs a whole number in range");
  }
  return n;
}

}  // namespace

FitOptions parse_fit_options(const std::string& text, const char* where) {
  FitOptions o;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    // The last word ends at the text's size, which puts at one past it and stops the loop.
    if (comma == std::string::npos) comma = text.size();
    const std::string word = text.substr(at, comma - at);
    at = comma + 1;
    if (word.empty()) continue;
    const std::size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    const bool has_value = eq != std::string::npos;
    // A word in the wrong form, such as "robust=1" or a bare "starts", matches no branch and is
    // refused as unknown. When an option is repeated, the last value stays.
    if (name == "robust" && !has_value) {
      o.robust = true;
    } else if (name == "profile" && !has_value) {
      o.profile = true;
    } else if (name == "starts" && has_value) {
      o.starts = static_cast<int>(whole_number(where, word, value, 1));
    } else if (name == "seed" && has_value) {
      o.seed = static_cast<unsigned>(whole_number(where, word, value, 0, kMaxSeed));
    } else if (name == "start-index" && has_value) {
      o.start_index = static_cast<int>(whole_number(where, word, value, 1));
    } else if (name == "threads" && has_value) {
      o.threads = static_cast<int>(whole_number(where, word, value, 0));
    } else if (name == "spread" && has_value) {
      char* end = nullptr;
      const double f = std::strtod(value.c_str(), &end);
      // strtod also reads "inf" and "nan", hence the test for a finite value.
      if (value.empty() || *end != '\0' || !std::isfinite(f) || !(f > 1.0)) {
        refuse(where, word, "needs a finite factor above 1");
      }
      o.spread = f;
    } else {
      refuse(where, word, "is not known");
    }
  }
  // Without starts=N, starts is still 0, so even start-index=1 alone is refused.
  if (o.start_index > 0 && o.start_index > o.starts) {
    refuse(where, platform::strprintf("start-index=%d", o.start_index),
           "needs starts=N with N at least the index");
  }
  return o;
}

FitOptions fit_options_from_environment() {
  const char* text = std::getenv(kEnvironmentVariable);
  if (text == nullptr) return FitOptions{};
  return parse_fit_options(text, kEnvironmentVariable);
}

}  // namespace estimation
