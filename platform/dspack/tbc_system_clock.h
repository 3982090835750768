// TBCSystemClock: an IReferenceClock in 100-ns units from the system's monotonic clock, with a
// worker thread of its own that signals advises when they fall due.
//
// AdviseTime(base, stream, event): one SetEvent(event) when the clock reaches base + stream (at
// once when that time has passed). AdvisePeriodic(start, period, semaphore): ReleaseSemaphore at
// start and then every period. Unadvise(cookie) cancels one; S_FALSE for an unknown cookie. After
// Unadvise returns, the worker no longer signals that advise. Bad arguments: E_POINTER for a null
// cookie or time pointer, E_INVALIDARG for a null handle, a time <= 0 or a period <= 0.
//
// Ownership: the clock owns its worker thread and advise list; the event and semaphore handles
// stay the caller's (the worker only signals them; signalling a closed handle does nothing).
// The destructor stops and joins the worker.
//
// Threads: any thread may call any method. lock_ guards the advise list; wake_ is signalled by
// AdviseTime/AdvisePeriodic when the new advise falls due before every other one, and by the
// destructor, and waited on by the worker (with a timeout at the earliest due time; an advise
// cancelled meanwhile only costs the worker one look). The worker signals handles while holding
// lock_, which is what makes the Unadvise guarantee hold; SetEvent/ReleaseSemaphore never call back
// into the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "dshow.h"
#include "tbc_unknown.h"
#include "thread_annotations.h"

// Where a clock's time comes from when it is not the system's monotonic clock (a clock slaved to a
// sound device). ClockTime and SystemTimeUntil are called from any thread, the clock's worker among
// them (with the clock's advise lock held), so they must never call back into the clock; the time
// must not go backwards. The worker sleeps by the system clock for as long as SystemTimeUntil says
// and then looks at the time again. The source must outlive the clock.
class TBCClockSource {
 public:
  virtual REFERENCE_TIME ClockTime() = 0;
  // How long, in system time, the clock's worker may sleep before it looks again, when its next
  // advise falls due at source time `due`: until the source reaches `due` at its present pace, but
  // no longer than the source may go unasked. 0 once `due` is reached. By default the source is
  // taken to run at the system clock's pace and is looked at every 5 ms.
  virtual REFERENCE_TIME SystemTimeUntil(REFERENCE_TIME due);

 protected:
  ~TBCClockSource() = default;
};

class TBCSystemClock : public TBCUnknown, public IReferenceClock {
 public:
  // `hr` is written only when the clock cannot start: E_FAIL when the worker thread cannot be
  // created, E_OUTOFMEMORY when its schedule cannot be made; otherwise it keeps the caller's value.
  // A clock that could not start still answers GetTime; its advises fail with E_FAIL.
  // `source` (optional) gives the clock's time instead of the system clock.
  TBCSystemClock(std::string_view name, IUnknown* outer, HRESULT* hr, TBCClockSource* source = nullptr);
  ~TBCSystemClock() override;

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IReferenceClock

  // IReferenceClock
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period_time, HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

  // The clock's time without a COM call (same value as GetTime).
  static REFERENCE_TIME Now();

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot advise
    HANDLE handle;
  };

  HRESULT AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie);
  void WorkerLoop();
  // Signals every advise due at `now`, reschedules the periodic ones; the earliest next due time.
  REFERENCE_TIME FireDueLocked(REFERENCE_TIME now) REQUIRES(lock_);
  // The earliest due time of the advises; INT64_MAX when there are none.
  REFERENCE_TIME EarliestDueLocked() const REQUIRES(lock_);

  REFERENCE_TIME Time() const;

  TBCClockSource* const source_;  // null: the system clock
  vg::Mutex lock_;
  std::condition_variable_any wake_;
  std::map<DWORD_PTR, Advise> advises_ GUARDED_BY(lock_);
  DWORD_PTR next_cookie_ GUARDED_BY(lock_) = 1;
  bool exiting_ GUARDED_BY(lock_) = false;
  bool running_ = false;                 // the worker started; written before it starts
  std::thread worker_;
};
