// The host's one clock for waits, limits and time-outs: milliseconds on the monotonic clock,
// which no change of the wall clock moves.
#pragma once

#include <time.h>

#include <cstdint>

namespace monotonic {

inline int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace monotonic
