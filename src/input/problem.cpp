// The problem record shared by every subsystem.
#include "input/problem.h"

namespace input {
ProblemRecord problem;
}  // namespace input
