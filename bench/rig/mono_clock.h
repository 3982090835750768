// The one clock of the rig: CLOCK_MONOTONIC in nanoseconds, shared by every process on the machine,
// so that times taken by a player under test and by the rig compare directly.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace rig {

inline int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sleeps until `ns` on the monotonic clock (returns at once when it has passed).
inline void SleepUntilNs(int64_t ns) {
  const timespec until{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

inline double NsToMs(int64_t ns) { return double(ns) / 1e6; }

}  // namespace rig
