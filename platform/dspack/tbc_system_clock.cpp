/*
 * Provides a reference clock and signals events or semaphores when their times arrive. AdviseTime
 * and AdvisePeriodic both store an entry through AddAdvise, and one worker thread runs WorkerLoop,
 * which fires due entries with FireDueLocked and sleeps until the next is due. The entry list and
 * the exit flag are shared under lock_. Time comes from the steady clock or from an optional
 * source, and the source also decides how long the worker sleeps.
 */
#include "tbc_system_clock.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, kUnitsPerSecond>>;

constexpr REFERENCE_TIME kSourceRecheck = 5 * kUnitsPerMillisecond;

// Inverse of Now: both count from the steady clock's epoch, so a due time can serve directly as a
// wait deadline. This holds only without a source.
SteadyClock::time_point ToSteady(REFERENCE_TIME time) { return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(Units(time))); }

// The period tells the handle's kind: 0 means an event from AdviseTime, anything else a semaphore
// from AdvisePeriodic, which rejects periods of 0 or less.
void Signal(HANDLE handle, REFERENCE_TIME period) {
  if (period == 0) {
    SetEvent(handle);
  } else {
    ReleaseSemaphore(handle, 1, nullptr);
  }
}

}  // namespace

REFERENCE_TIME TBCClockSource::SystemTimeUntil(REFERENCE_TIME due) {
  // With a 5 ms limit, a due time 12 ms ahead gives 5 ms, one 2 ms ahead gives 2 ms, and one
  // already past gives 0.
  return std::clamp<REFERENCE_TIME>(due - ClockTime(), 0, kSourceRecheck);
}

REFERENCE_TIME TBCSystemClock::Time() const { return source_ ? source_->ClockTime() : Now(); }

REFERENCE_TIME TBCSystemClock::Now() {
  return std::chrono::duration_cast<Units>(SteadyClock::now().time_since_epoch()).count();
}

TBCSystemClock::TBCSystemClock(std::string_view name, IUnknown* outer, HRESULT* hr, TBCClockSource* source)
    : TBCUnknown(name, outer), source_(source) {
  try {
    worker_ = std::thread([this] { WorkerLoop(); });
    running_ = true;
  } catch (const std::system_error&) {
    if (hr) *hr = E_FAIL;
  } catch (const std::bad_alloc&) {
    if (hr) *hr = E_OUTOFMEMORY;
  }
}

TBCSystemClock::~TBCSystemClock() {
  {
    // The flag is set under the lock so that the worker cannot test it, miss the notification and
    // then wait forever.
    vg::MutexLock lock(lock_);
    exiting_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

HRESULT TBCSystemClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Time();
  return S_OK;
}

HRESULT TBCSystemClock::AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event,
                                   DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (event == 0 || base_time + stream_time <= 0) return E_INVALIDARG;
  return AddAdvise(base_time + stream_time, 0, reinterpret_cast<HANDLE>(event), cookie);
}

HRESULT TBCSystemClock::AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period_time,
                                       HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (semaphore == 0 || start_time <= 0 || period_time <= 0) return E_INVALIDARG;
  return AddAdvise(start_time, period_time, reinterpret_cast<HANDLE>(semaphore), cookie);
}

HRESULT TBCSystemClock::AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie) {
  // Without a worker nothing would ever signal the handle, so the advise is refused.
  if (!running_) return E_FAIL;
  bool first_due = false;
  {
    vg::MutexLock lock(lock_);
    // The worker sleeps no longer than until the earliest advise it knows of falls due, and then
    // sees this one too: it is woken only for an advise that falls due before that.
    first_due = due < EarliestDueLocked();
    // The cookie is taken and the counter advanced only once the entry is stored. Counting starts
    // at 1, so the 0 written on failure does not name this advise.
    try {
      advises_.emplace(next_cookie_, Advise{due, period, handle});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *cookie = next_cookie_++;
  }
  if (first_due) wake_.notify_one();
  return S_OK;
}

// Scans the whole list, because the map is ordered by cookie and not by due time.
REFERENCE_TIME TBCSystemClock::EarliestDueLocked() const {
  REFERENCE_TIME earliest = INT64_MAX;
  for (const auto& [cookie, advise] : advises_) earliest = std::min(earliest, advise.due);
  return earliest;
}

// A one-shot advise that has already fired is gone from the list, so cancelling it gives S_FALSE.
HRESULT TBCSystemClock::Unadvise(DWORD_PTR cookie) {
  vg::MutexLock lock(lock_);
  return advises_.erase(cookie) ? S_OK : S_FALSE;
}

REFERENCE_TIME TBCSystemClock::FireDueLocked(REFERENCE_TIME now) {
  REFERENCE_TIME next = INT64_MAX;
  for (auto it = advises_.begin(); it != advises_.end();) {
    Advise& advise = it->second;
    // A late periodic advise is signalled once, then moved past now on its original grid: due 100,
    // period 30 and now 175 give 100 + (75 / 30 + 1) * 30 = 190.
    if (advise.due <= now) {
      Signal(advise.handle, advise.period);
      if (advise.period == 0) {
        it = advises_.erase(it);
        continue;
      }
      // A periodic advise that fell behind skips the periods already gone.
      advise.due += ((now - advise.due) / advise.period + 1) * advise.period;
    }
    if (advise.due < next) next = advise.due;
    ++it;
  }
  return next;
}

void TBCSystemClock::WorkerLoop() {
  vg::MutexLock lock(lock_);
  // Every wake-up, including a spurious one, reads the time and scans the list again, so no wait
  // result needs checking. The waits release lock_, which lets other threads add or cancel
  // advises.
  while (!exiting_) {
    const REFERENCE_TIME now = Time();
    const REFERENCE_TIME next = FireDueLocked(now);
    if (next == INT64_MAX) {
      // With no advises left there is no deadline; a new advise or the destructor ends this wait.
      wake_.wait(lock);
    } else if (!source_) {
      wake_.wait_until(lock, ToSteady(next));
    } else {
      // A source's time may speed up, slow down or hold: it says how long to sleep before looking again.
      wake_.wait_for(lock, Units(std::max<REFERENCE_TIME>(source_->SystemTimeUntil(next), 0)));
    }
  }
}
