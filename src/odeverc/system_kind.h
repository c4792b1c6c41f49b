// The systems an integration of the experiments integrates, shared by the
// driver (integrate.h) and the engines it hands calls to (bdf.h, exact.h).
#pragma once

#include "math/tables.h"

namespace odeverc {

// solutions(e): one row per output point, each row the full state (n entries).
using Solutions = math::Solutions;

// The systems integrate_experiments integrates (the state layouts of the two
// extended ones are in math/state_layout.h). A plain enum, so that the kinds
// keep their numbers in loops and messages, while a bare int is no kind.
enum SystemKind : int {
  kModelSystem = 0,               // the rate equations, to the measurement times
  kVariationalSystem = 1,         // with the sensitivities, n = N·(P+1)
  kQuasilinearizationSystem = 2,  // reference, particular, homogeneous: n = N·(P+2)
  kModelEquallySpaced = 3,        // the rate equations, to equally spaced times
};

// num_out_points of the kinds integrated to the measurement times, which do
// not read it.
inline constexpr int kNoOutPoints = 0;

}  // namespace odeverc
