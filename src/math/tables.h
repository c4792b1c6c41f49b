// The ragged tables of a run, one entry per experiment: measurement times,
// measured values (and their weights) and integrated solutions.
#pragma once

#include "math/one_based.h"

namespace math {

// time(e)(i), i = 1 .. num_pts(e).
using TimeTable = OneBased<Vector>;
// yexp(e)(i, k): num_pts(e) × num_meas; the weighting factors wf and the
// residual factors have the same shape.
using MeasTable = OneBased<Matrix>;
// solutions(e): one row per output point, each row the full state (n entries).
using Solutions = OneBased<Matrix>;

}  // namespace math
