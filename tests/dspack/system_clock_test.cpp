// TBCSystemClock on real time: monotonic 100-ns time, one-shot and periodic advises, withdrawal,
// the argument errors, and a clock whose time comes from a source of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dspack_harness.h"
#include "thread_annotations.h"

namespace {

using namespace dspacktest;

class SystemClockTest : public testing::Test {
 protected:
  SystemClockTest() {
    HRESULT hr = S_OK;
    clock = Adopt<IReferenceClock>(new TBCSystemClock("TBCSystemClock", nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  }
  ~SystemClockTest() override {
    clock = nullptr;  // joins the worker before the handles go
    CloseHandle(event);
    CloseHandle(semaphore);
  }

  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    EXPECT_EQ(clock->GetTime(&now), S_OK);
    return now;
  }

  // Semaphore releases collected over `window`.
  int CountReleases(std::chrono::milliseconds window) {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
      if (WaitForSingleObject(semaphore, 5) == WAIT_OBJECT_0) ++count;
    }
    return count;
  }

  ComPtr<IReferenceClock> clock;
  HANDLE event;
  HANDLE semaphore;
};

TEST_F(SystemClockTest, TimeIsIn100nsUnitsAndNeverGoesBack) {
  const REFERENCE_TIME first = Now();
  const auto wall = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(50ms);
  REFERENCE_TIME last = first;
  for (int i = 0; i < 1000; ++i) {
    const REFERENCE_TIME now = Now();
    ASSERT_GE(now, last);
    last = now;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall);
  EXPECT_NEAR(static_cast<double>(last - first) / 10.0, static_cast<double>(elapsed.count()), 20000.0);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST_F(SystemClockTest, AdviseTimeSignalsTheEventAtBasePlusStreamTime) {
  const REFERENCE_TIME base = Now();
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(base, 60 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  EXPECT_GE(Now(), base + 60 * kMs);
  // Fired advises are gone.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
}

TEST_F(SystemClockTest, AdviseInThePastSignalsAtOnce) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(Now() - 10 * kMs, 0, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_OBJECT_0);
}

TEST_F(SystemClockTest, AdvisePeriodicReleasesTheSemaphoreEachPeriodUntilUnadvised) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(Now() + 20 * kMs, 20 * kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
  const int released = CountReleases(300ms);
  EXPECT_GE(released, 5);  // about 14; fewer when a loaded machine makes the worker skip periods
  EXPECT_LE(released, 17);
  ASSERT_EQ(clock->Unadvise(cookie), S_OK);
  CountReleases(10ms);  // one may have been on its way
  EXPECT_EQ(CountReleases(100ms), 0);
}

TEST_F(SystemClockTest, UnadvisedEventIsNeverSignalled) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(Now(), 30 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

TEST_F(SystemClockTest, BadArgumentsAreRefused) {
  DWORD_PTR cookie = 0;
  const REFERENCE_TIME now = Now();
  const HEVENT ev = reinterpret_cast<HEVENT>(event);
  const HSEMAPHORE sem = reinterpret_cast<HSEMAPHORE>(semaphore);
  EXPECT_EQ(clock->AdviseTime(now, 0, ev, nullptr), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(now, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(0, 0, ev, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(now, 10 * kMs, sem, nullptr), E_POINTER);
  EXPECT_EQ(clock->AdvisePeriodic(now, 0, sem, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(now, -1, sem, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(0, 10 * kMs, sem, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(now, 10 * kMs, 0, &cookie), E_INVALIDARG);
}

TEST_F(SystemClockTest, ManyAdvisesFireInTimeOrder) {
  std::vector<HANDLE> events;
  const REFERENCE_TIME base = Now();
  for (int i = 0; i < 8; ++i) {
    events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD_PTR cookie = 0;
    // Added in reverse time order.
    ASSERT_EQ(clock->AdviseTime(base, (80 - 10 * i) * kMs, reinterpret_cast<HEVENT>(events.back()), &cookie), S_OK);
  }
  ASSERT_EQ(WaitForSingleObject(events[4], 2000), WAIT_OBJECT_0);  // due at 40 ms
  EXPECT_EQ(WaitForSingleObject(events[7], 0), WAIT_OBJECT_0);      // 10 ms: before it
  EXPECT_EQ(WaitForMultipleObjects(8, events.data(), TRUE, 2000), WAIT_OBJECT_0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(SystemClockTest, DestroyingTheClockWithPendingAdvisesStopsItsWorker) {
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(Now() + kMs, kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
  ASSERT_EQ(clock->AdviseTime(Now(), 3600 * kUnitsPerSecond, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  const auto before = std::chrono::steady_clock::now();
  clock = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  CountReleases(5ms);
  EXPECT_EQ(CountReleases(50ms), 0);
}

// A clock time that runs at `rate` times the system clock's (0: it stands) from where it was when
// the rate was set, and tells the clock's worker to look again after `longest_sleep` at most.
class PacedSource final : public TBCClockSource {
 public:
  explicit PacedSource(REFERENCE_TIME longest_sleep) : longest_sleep_(longest_sleep) {}

  void SetRate(double rate) {
    vg::MutexLock lock(mutex_);
    base_ = TimeLocked();
    since_ = TBCSystemClock::Now();
    rate_ = rate;
  }
  REFERENCE_TIME ClockTime() override {
    vg::MutexLock lock(mutex_);
    ++looks_;
    return TimeLocked();
  }
  REFERENCE_TIME SystemTimeUntil(REFERENCE_TIME due) override {
    vg::MutexLock lock(mutex_);
    const REFERENCE_TIME left = due - TimeLocked();
    if (left <= 0) return 0;
    return rate_ > 0 ? std::min(REFERENCE_TIME(std::ceil(double(left) / rate_)), longest_sleep_) : kMs;
  }
  int looks() {
    vg::MutexLock lock(mutex_);
    return looks_;
  }

 private:
  REFERENCE_TIME TimeLocked() const REQUIRES(mutex_) { return base_ + REFERENCE_TIME(rate_ * double(TBCSystemClock::Now() - since_)); }

  const REFERENCE_TIME longest_sleep_;
  vg::Mutex mutex_;
  REFERENCE_TIME base_ GUARDED_BY(mutex_) = 1000 * kUnitsPerSecond;
  REFERENCE_TIME since_ GUARDED_BY(mutex_) = TBCSystemClock::Now();
  double rate_ GUARDED_BY(mutex_) = 1;
  int looks_ GUARDED_BY(mutex_) = 0;
};

ComPtr<IReferenceClock> ClockOn(PacedSource& source) {
  HRESULT hr = S_OK;
  ComPtr<IReferenceClock> clock = Adopt<IReferenceClock>(new TBCSystemClock("TBCSystemClock", nullptr, &hr, &source));
  EXPECT_EQ(hr, S_OK);
  return clock;
}

// The advise fires when the source's time comes, however fast the source runs or however long it
// stands, and never before.
TEST_F(SystemClockTest, AdvisesOnASourceFireWhenTheSourcesTimeComes) {
  struct Case {
    const char* name;
    double rate;
    int stands_ms;  // the source stands this long first, then runs at `rate`
  } cases[] = {{"system pace", 1, 0}, {"twice as fast", 2, 0}, {"half as fast", 0.5, 0}, {"stands, then runs", 1, 80}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PacedSource source(50 * kMs);
    ComPtr<IReferenceClock> paced = ClockOn(source);
    source.SetRate(test.stands_ms ? 0 : test.rate);
    const REFERENCE_TIME base = source.ClockTime();
    DWORD_PTR cookie = 0;
    ASSERT_EQ(paced->AdviseTime(base, 40 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
    if (test.stands_ms) {
      EXPECT_EQ(WaitForSingleObject(event, DWORD(test.stands_ms)), WAIT_TIMEOUT);
      source.SetRate(test.rate);
    }
    ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    EXPECT_GE(source.ClockTime(), base + 40 * kMs);
  }
}

// The worker looks at the source when it says, not every few milliseconds, and an advise that falls
// due after the earliest one does not wake it.
TEST_F(SystemClockTest, AClockOnASourceLooksAtItOnlyWhenItSays) {
  PacedSource source(100 * kMs);
  ComPtr<IReferenceClock> paced = ClockOn(source);
  const REFERENCE_TIME base = source.ClockTime();
  DWORD_PTR cookie = 0;
  ASSERT_EQ(paced->AdviseTime(base, 300 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  std::vector<HANDLE> later;
  for (int i = 1; i <= 10; ++i) {
    later.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_EQ(paced->AdviseTime(base, (300 + i) * kMs, reinterpret_cast<HEVENT>(later.back()), &cookie), S_OK);
  }
  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  // Three sleeps of 100 ms, a few short ones before the due time, and one for each millisecond of
  // the later advises at most.
  EXPECT_LE(source.looks(), 20);
  EXPECT_GE(source.ClockTime(), base + 300 * kMs);
  EXPECT_EQ(WaitForMultipleObjects(DWORD(later.size()), later.data(), TRUE, 2000), WAIT_OBJECT_0);
  for (HANDLE e : later) CloseHandle(e);
}

}  // namespace
