// Debug output: attached listeners receive the exact text; a detached one receives nothing more,
// and detaching waits for a call into that listener that is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "thread_annotations.h"
#include "win32.h"

namespace {

using namespace std::chrono_literals;

// Keeps every text it receives.
struct Recorder {
  static void Receive(LPCWSTR text, void* user) {
    auto* self = static_cast<Recorder*>(user);
    vg::MutexLock lock(self->mutex);
    self->texts.emplace_back(text);
  }
  std::vector<std::u16string> Texts() {
    vg::MutexLock lock(mutex);
    return texts;
  }
  vg::Mutex mutex;
  std::vector<std::u16string> texts GUARDED_BY(mutex);
};

TEST(DebugOutputTest, ListenersReceiveTheExactTextUntilDetached) {
  Recorder first, second;
  DWORD first_cookie = VgAttachDebugListener(&Recorder::Receive, &first);
  DWORD second_cookie = VgAttachDebugListener(&Recorder::Receive, &second);
  ASSERT_NE(first_cookie, 0u);
  ASSERT_NE(second_cookie, first_cookie);

  OutputDebugStringW(u"2001");
  OutputDebugStringW(u"Größe \u00e9\u4e2d \U0001F3B5");
  OutputDebugStringW(nullptr);
  VgDetachDebugListener(first_cookie);
  OutputDebugStringW(u"0");
  VgDetachDebugListener(second_cookie);
  OutputDebugStringW(u"after both");

  const std::vector<std::u16string> before_detach = {u"2001", u"Größe \u00e9\u4e2d \U0001F3B5"};
  EXPECT_EQ(first.Texts(), before_detach);
  std::vector<std::u16string> expected_second = before_detach;
  expected_second.push_back(u"0");
  EXPECT_EQ(second.Texts(), expected_second);
  EXPECT_EQ(VgAttachDebugListener(nullptr, nullptr), 0u);
}

// A listener that blocks until the test lets it go.
struct BlockingListener {
  static void Receive(LPCWSTR, void* user) {
    auto* self = static_cast<BlockingListener*>(user);
    self->entered = true;
    while (!self->may_leave) std::this_thread::sleep_for(1ms);
    self->left = true;
  }
  std::atomic<bool> entered{false}, may_leave{false}, left{false};
};

TEST(DebugOutputTest, DetachWaitsForARunningCall) {
  BlockingListener listener;
  DWORD cookie = VgAttachDebugListener(&BlockingListener::Receive, &listener);
  std::thread writer([] { OutputDebugStringW(u"slow"); });
  while (!listener.entered) std::this_thread::sleep_for(1ms);

  std::atomic<bool> detached{false};
  bool left_before_detach_returned = false;
  std::thread detacher([&] {
    VgDetachDebugListener(cookie);
    left_before_detach_returned = listener.left;
    detached = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(detached);  // the call into the listener still runs
  listener.may_leave = true;
  detacher.join();
  writer.join();
  EXPECT_TRUE(left_before_detach_returned);
}

}  // namespace
