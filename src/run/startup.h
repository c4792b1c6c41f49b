// The run sequence from start-up to the hand-off to the estimation driver.
#pragma once

namespace run {

// Runs the whole program; does not return.
[[noreturn]] void run_program();

}  // namespace run
