// The bound on the memory of a run's large arrays, which every estimate
// checked before a run is held to.
#pragma once

namespace platform {

inline constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;
// 2 GiB.
inline constexpr double kMemoryLimitBytes = 2.0 * kBytesPerGiB;

}  // namespace platform
