// Events and semaphores: waits with and without timeouts, how many waiters a signal releases, and
// which index a wait for several objects reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Closes the handles it was given when the test ends.
class Handles {
 public:
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // The tests declare their Handles before any Waiters, so the waiting threads are joined before
  // their handle is closed.
  ~Handles() {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  // A failed creation is recorded but the test goes on with the null handle, on which a wait
  // answers WAIT_FAILED.
  HANDLE Keep(HANDLE h) {
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  // The second argument of CreateEventW chooses manual reset: FALSE here, TRUE in ManualEvent.
  HANDLE AutoEvent(bool set = false) { return Keep(CreateEventW(nullptr, FALSE, set, nullptr)); }
  HANDLE ManualEvent(bool set = false) { return Keep(CreateEventW(nullptr, TRUE, set, nullptr)); }
  HANDLE Semaphore(LONG count, LONG maximum) { return Keep(CreateSemaphoreW(nullptr, count, maximum, nullptr)); }

 private:
  std::vector<HANDLE> handles_;
};

// Threads that each wait once on `handle` without a timeout and count how many got through.
class Waiters {
 public:
  Waiters(HANDLE handle, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, handle] {
        if (WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0) ++released_;
      });
    }
  }
  // The threads wait without a timeout, so a test must signal enough to release all of them before
  // this runs, or the join never returns.
  ~Waiters() {
    for (std::thread& t : threads_) t.join();
  }
  // The number released once things have settled: a waiter that should stay blocked has had time
  // to get through wrongly.
  int ReleasedAfterSettling() {
    std::this_thread::sleep_for(100ms);
    return released_;
  }

 private:
  // Declared before threads_, so the counter exists before the first thread can increment it.
  std::atomic<int> released_{0};
  std::vector<std::thread> threads_;
};

TEST(SyncObjectsTest, SingleWaitsWithoutBlocking) {
  Handles h;
  HANDLE manual = h.ManualEvent(true);
  HANDLE automatic = h.AutoEvent(true);
  HANDLE semaphore = h.Semaphore(2, 5);

  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait reset it

  // The initial count of 2 pays for two waits; the third finds 0.
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(SyncObjectsTest, TimedWaitLastsAtLeastItsTimeout) {
  Handles h;
  for (HANDLE handle : {h.AutoEvent(), h.ManualEvent(), h.Semaphore(0, 1)}) {
    // Taken before the wait, so the measured time covers all of it. Only the lower bound is
    // checked, as a busy machine may wake the thread later.
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(handle, 60), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 60ms);
  }
}

TEST(SyncObjectsTest, SignalFromAnotherThreadEndsATimedWait) {
  Handles h;
  HANDLE event = h.AutoEvent();
  std::thread setter([event] {
    std::this_thread::sleep_for(30ms);
    SetEvent(event);
  });
  // The set comes after about 30 ms; the long timeout only turns a lost signal into a failure
  // instead of a hang.
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  setter.join();
}

TEST(SyncObjectsTest, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  Handles h;
  HANDLE event = h.AutoEvent();
  Waiters waiters(event, 3);
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 0);
  // The sets are kept apart by the settling time: two in quick succession could merge into one and
  // leave a waiter blocked.
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 1);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 2);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // each set went to one waiter
}

TEST(SyncObjectsTest, ManualResetEventReleasesEveryWaiter) {
  Handles h;
  HANDLE event = h.ManualEvent();
  Waiters waiters(event, 3);
  // It does not matter whether the threads wait yet: the event stays set, so late ones get through
  // too.
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST(SyncObjectsTest, SemaphoreReleasesAsManyWaitersAsItCounts) {
  Handles h;
  HANDLE semaphore = h.Semaphore(0, 3);
  Waiters waiters(semaphore, 3);
  LONG previous = -1;
  // Two of the three waiters get through; `previous` receives the count from before the release,
  // which is 0.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 2);
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(waiters.ReleasedAfterSettling(), 3);
}

TEST(SyncObjectsTest, SemaphoreRefusesToPassItsMaximum) {
  Handles h;
  HANDLE semaphore = h.Semaphore(1, 2);
  LONG previous = -1;
  // 1 + 2 would pass the maximum of 2, so the whole release is refused: nothing is added and
  // `previous` keeps its -1. The release of 1 below fits exactly, and two waits then succeed.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

  struct BadSemaphore {
    LONG initial, maximum;
  };
  // Refused in turn: a maximum of 0, a negative initial count, and an initial count above the
  // maximum.
  for (BadSemaphore bad : {BadSemaphore{0, 0}, BadSemaphore{-1, 2}, BadSemaphore{3, 2}}) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, bad.initial, bad.maximum, nullptr), nullptr)
        << bad.initial << " of " << bad.maximum;
  }
}

TEST(SyncObjectsTest, WaitAnyReportsTheLowestSignalledIndexAndTakesOnlyIt) {
  struct Case {
    std::vector<int> signalled;
    DWORD expected;
  };
  // With 1 and 2 signalled the wait reports 1 and leaves 2 set. With none signalled, the zero
  // timeout makes the call a mere poll.
  const Case cases[] = {{{0}, WAIT_OBJECT_0}, {{2}, WAIT_OBJECT_0 + 2}, {{1, 2}, WAIT_OBJECT_0 + 1}, {{}, WAIT_TIMEOUT}};
  for (const Case& c : cases) {
    Handles h;
    HANDLE handles[] = {h.AutoEvent(), h.Semaphore(0, 4), h.AutoEvent()};
    for (int i : c.signalled) {
      // Index 1 is the semaphore, which needs a release where the events need a set.
      if (i == 1) ReleaseSemaphore(handles[i], 1, nullptr);
      else SetEvent(handles[i]);
    }
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), c.expected) << "case " << &c - cases;
    // Only the reported object was taken: every other signalled one still is.
    for (int i : c.signalled) {
      const bool taken = c.expected == WAIT_OBJECT_0 + DWORD(i);
      EXPECT_EQ(WaitForSingleObject(handles[i], 0), taken ? WAIT_TIMEOUT : WAIT_OBJECT_0) << "index " << i;
    }
  }
}

TEST(SyncObjectsTest, WaitAnyWakesForTheObjectSignalledLater) {
  Handles h;
  HANDLE handles[] = {h.AutoEvent(), h.AutoEvent(), h.Semaphore(0, 1)};
  std::thread signaller([&handles] {
    std::this_thread::sleep_for(30ms);
    ReleaseSemaphore(handles[2], 1, nullptr);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  signaller.join();
}

TEST(SyncObjectsTest, WaitAllTakesEveryObjectOnlyWhenAllAreSignalled) {
  Handles h;
  HANDLE handles[] = {h.AutoEvent(true), h.Semaphore(0, 1), h.ManualEvent(true)};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 20), WAIT_TIMEOUT);
  // This check takes the event itself, which is why it is set again before the second wait.
  EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_OBJECT_0);  // not taken by the failed wait
  SetEvent(handles[0]);

  std::thread signaller([&handles] {
    std::this_thread::sleep_for(30ms);
    ReleaseSemaphore(handles[1], 1, nullptr);
  });
  // A wait for all reports no particular index, just WAIT_OBJECT_0. It can succeed only once the
  // other thread has released the semaphore.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 10000), WAIT_OBJECT_0);
  signaller.join();
  EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(handles[1], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(handles[2], 0), WAIT_OBJECT_0);  // manual reset stays set
}

TEST(SyncObjectsTest, BadHandlesFailInsteadOfWaiting) {
  Handles h;
  HANDLE event = h.AutoEvent(true);
  HANDLE semaphore = h.Semaphore(1, 1);
  // Kept out of Handles because the test closes it itself; Keep would have it closed again at the
  // end.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));

  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
  // The event at index 0 is set and could satisfy the wait, yet the closed handle beside it must
  // make the whole call fail without taking the event.
  HANDLE with_closed[] = {event, closed};
  EXPECT_EQ(WaitForMultipleObjects(2, with_closed, FALSE, INFINITE), WAIT_FAILED);
  // The same handle twice is refused in a wait for all.
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, INFINITE), WAIT_FAILED);
  // Each signalling call accepts only its own kind of object, so a semaphore cannot be set nor an
  // event released.
  EXPECT_FALSE(SetEvent(semaphore));
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\named"), nullptr);
  // The refused calls took nothing.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
}

// Several consumers take posts from a semaphore and an auto-reset event while a producer posts to
// both: every post is taken exactly once.
TEST(SyncObjectsTest, ConcurrentConsumersTakeEachPostOnce) {
  Handles h;
  HANDLE semaphore = h.Semaphore(0, 1000);
  HANDLE event = h.AutoEvent();
  // The consumer's answer to the producer: released once for each set of the event that was taken.
  HANDLE event_taken = h.Semaphore(0, 1);
  HANDLE stop = h.ManualEvent();
  constexpr int kPosts = 400;
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      // `stop` comes first, so it wins over posts still waiting to be taken.
      HANDLE waits[] = {stop, semaphore, event};
      // Index 0 is `stop` and ends the loop. Index 1 is a semaphore post and index 2 a set of the
      // event, which must also be acknowledged.
      for (DWORD got; (got = WaitForMultipleObjects(3, waits, FALSE, INFINITE)) != WAIT_OBJECT_0;) {
        ++taken;
        if (got == WAIT_OBJECT_0 + 2) ReleaseSemaphore(event_taken, 1, nullptr);
      }
    });
  }
  // Even numbers go to the semaphore and odd ones to the event, 200 posts each.
  for (int i = 0; i < kPosts; ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    } else {
      // A set on an event that is still set adds nothing, so each set waits until it was taken.
      EXPECT_TRUE(SetEvent(event));
      EXPECT_EQ(WaitForSingleObject(event_taken, 10000), WAIT_OBJECT_0);
    }
  }
  // Waits until all posts are counted, for 10000 pauses of at least 1 ms at most. Setting `stop`
  // sooner would leave posts untaken, since it wins over them.
  for (int i = 0; i < 10000 && taken < kPosts; ++i) std::this_thread::sleep_for(1ms);
  SetEvent(stop);
  for (std::thread& t : consumers) t.join();
  EXPECT_EQ(taken, kPosts);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

}  // namespace
