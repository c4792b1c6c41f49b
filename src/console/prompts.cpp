// The console prompts.
#include "console/prompts.h"

#include "input/value_reader.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/format.h"

namespace console {

// Both prompts write their text, read one line and write a line break, but they differ on poor
// input. The text prompt gives an empty string when the input has ended; the number prompt repeats
// until it can return a value in range.
std::string prompt_string(const std::string& prompt) {
  platform::write_text(prompt);
  std::string line;
  const bool got = platform::read_line(line);
  platform::write_text("\n");
  if (!got) return "";
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

double prompt_number(const std::string& prompt, double low, double high) {
  for (;;) {
    platform::write_text(prompt);
    std::string line;
    const bool got = platform::read_line(line);
    platform::write_text("\n");
    // Comes before the parse: an ended input taken as a bad answer would send the loop round
    // again.
    if (!got) platform::fatal_error("no answer: console input ended");
    const input::ReadResult r = input::parse_value(line);
    if (r.status != input::kReadOk || r.value.kind != input::Value::Kind::number) {
      platform::write_text("A number is expected - try again\n");
      continue;
    }
    const double v = r.value.number;
    if (v < low || v > high) {
      platform::write_text(
          platform::strprintf("A number from %g to %g is expected here - try again\n", low, high));
      continue;
    }
    return v;
  }
}

}  // namespace console
