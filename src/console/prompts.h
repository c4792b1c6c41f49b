// The console prompts of the dialogue: a line of text, a number within a
// range (read by the literal value reader).
#pragma once

#include <string>

namespace console {

// Writes the prompt, reads one line, writes "\n" and returns the line less its
// line end (only a final line end is removed). "" at the end of the input.
std::string prompt_string(const std::string& prompt);

// Writes the prompt, reads one line, writes "\n" and returns the first value
// of the line when it is a number within [low, high]; otherwise writes the
// matching message and asks again. The end of the input is a fatal error.
double prompt_number(const std::string& prompt, double low, double high);

}  // namespace console
