#include "data_arrivals.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>

#include "bass_internal.h"

namespace bass_internal {

namespace {

// The count is a futex word: the output sleeps on it and a writer wakes it with no lock in user
// space, so a writer that is preempted at the wrong moment cannot hold the output's thread up.
std::atomic<uint32_t> g_arrivals{0};
std::atomic<int> g_waiting{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(g_arrivals) == sizeof(uint32_t));

uint32_t* FutexWord() { return reinterpret_cast<uint32_t*>(&g_arrivals); }

}  // namespace

uint32_t ArrivalCount() { return g_arrivals.load(); }

void AnnounceArrival() {
  g_arrivals.fetch_add(1);
  // A waiter counts itself before it looks at the count, so one that could have missed this
  // arrival is seen here; with nobody waiting, the writer makes no system call.
  if (g_waiting.load() > 0) syscall(SYS_futex, FutexWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WaitForArrival(uint32_t seen, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  g_waiting.fetch_add(1);
  while (g_arrivals.load() == seen) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const timespec relative{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
    // Sleeps only while the count is still `seen`; back on a wake, a new count, the timeout or a
    // signal, and the loop looks again.
    syscall(SYS_futex, FutexWord(), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
  }
  g_waiting.fetch_sub(1);
}

}  // namespace bass_internal
