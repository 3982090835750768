#include "data_arrivals.h"

#include <atomic>
#include <chrono>

#include "bass_internal.h"
#include "host_system.h"

namespace bass_internal {

namespace {

// The output sleeps on the count itself and a writer wakes it with no lock in user space, so a
// writer that is preempted at the wrong moment cannot hold the output's thread up.
std::atomic<uint32_t> g_arrivals{0};
std::atomic<int> g_waiting{0};

}  // namespace

uint32_t ArrivalCount() { return g_arrivals.load(); }

void AnnounceArrival() {
  g_arrivals.fetch_add(1);
  // A waiter counts itself before it looks at the count, so one that could have missed this
  // arrival is seen here; with nobody waiting, the writer makes no system call.
  if (g_waiting.load() > 0) host_system::WakeWaiters(g_arrivals);
}

void WaitForArrival(uint32_t seen, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  g_waiting.fetch_add(1);
  while (g_arrivals.load() == seen) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Sleeps only while the count is still `seen`; back on a wake, a new count, the timeout or a
    // signal, and the loop looks again.
    host_system::WaitWhileEqual(g_arrivals, seen, left);
  }
  g_waiting.fetch_sub(1);
}

}  // namespace bass_internal
