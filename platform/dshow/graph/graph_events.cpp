/*
 * Collects filter events under one mutex and hands them to readers through a condition variable
 * and a manual-reset handle. Post passes an event to QueueLocked directly or, for EC_COMPLETE
 * under default handling, only when CountCompletionLocked counts off the last awaited renderer.
 * QueueLocked also records the first ending event in completion_code_, which WaitForCompletion
 * reads without taking anything from the queue; Next is what removes events. ExpectCompletion has
 * to run before the renderers complete, since completions that arrive unarmed are dropped.
 */
#include "graph_events.h"

#include <chrono>
#include <optional>

namespace dshow::graph {
namespace {

bool IsEnding(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

using SteadyTime = std::chrono::steady_clock::time_point;

// The end of a wait of `milliseconds`; none for INFINITE.
std::optional<SteadyTime> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits once on `cv` (the caller loops on its condition, which the lock analysis can then follow);
// false once `deadline` has passed.
bool WaitOnce(std::condition_variable_any& cv, vg::MutexLock& lock, const std::optional<SteadyTime>& deadline) {
  if (!deadline) {
    cv.wait(lock);
    return true;
  }
  return cv.wait_until(lock, *deadline) != std::cv_status::timeout;
}

}  // namespace

GraphEvents::GraphEvents() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

GraphEvents::~GraphEvents() { CloseHandle(handle_); }

void GraphEvents::Post(LONG code, LONG_PTR param1, LONG_PTR param2) {
  vg::MutexLock lock(mutex_);
  if (code == EC_COMPLETE && complete_default_) {
    if (CountCompletionLocked(param2)) QueueLocked({EC_COMPLETE, S_OK, 0});
    return;
  }
  QueueLocked({code, param1, param2});
}

// True when `sender` was the last renderer awaited.
bool GraphEvents::CountCompletionLocked(LONG_PTR sender) {
  // Erasing by sender makes a repeated completion harmless. With {A, B} awaited, A leaves {B} and
  // gives false, a second A erases nothing and gives false, and B empties the set and gives true.
  if (!completion_armed_ || awaited_.erase(sender) == 0) return false;
  if (!awaited_.empty()) return false;
  completion_armed_ = false;
  return true;
}

void GraphEvents::QueueLocked(const Event& event) {
  // The first ending event wins: an EC_COMPLETE after EC_ERRORABORT leaves the abort code in
  // place. Recording it ahead of the flag test keeps WaitForCompletion working while queueing is
  // turned off.
  if (IsEnding(event.code) && completion_code_ == 0) completion_code_ = event.code;
  if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) {
    changed_.notify_all();
    return;
  }
  queue_.push_back(event);
  SetEvent(handle_);
  changed_.notify_all();
}

void GraphEvents::ExpectCompletion(std::set<LONG_PTR> renderers) {
  vg::MutexLock lock(mutex_);
  completion_armed_ = !renderers.empty();
  awaited_ = std::move(renderers);
  completion_code_ = 0;
}

void GraphEvents::ClearCompletion() {
  vg::MutexLock lock(mutex_);
  completion_armed_ = false;
  awaited_.clear();
  completion_code_ = 0;
  changed_.notify_all();
}

HRESULT GraphEvents::Next(LONG* code, LONG_PTR* param1, LONG_PTR* param2, DWORD milliseconds) {
  if (!code || !param1 || !param2) return E_POINTER;
  // Fixed once before the loop, so wake-ups that bring no event do not lengthen the total wait.
  const std::optional<SteadyTime> deadline = DeadlineAfter(milliseconds);
  vg::MutexLock lock(mutex_);
  while (queue_.empty() && WaitOnce(changed_, lock, deadline)) {
  }
  // Tests the queue rather than the wait's result, so an event that arrives just as the deadline
  // passes is still delivered.
  if (queue_.empty()) {
    *code = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  const Event event = queue_.front();
  queue_.pop_front();
  // Done under the mutex, so no Post can set the handle between the emptiness test and the reset.
  if (queue_.empty()) ResetEvent(handle_);
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(DWORD milliseconds, LONG* code) {
  if (!code) return E_POINTER;
  const std::optional<SteadyTime> deadline = DeadlineAfter(milliseconds);
  vg::MutexLock lock(mutex_);
  while (completion_code_ == 0 && WaitOnce(changed_, lock, deadline)) {
  }
  const bool ended = completion_code_ != 0;
  *code = ended ? completion_code_ : 0;
  return ended ? S_OK : E_ABORT;
}

HRESULT GraphEvents::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;  // the only event the graph handles itself
  vg::MutexLock lock(mutex_);
  // From here each renderer's EC_COMPLETE is queued with its own parameters and no longer counted
  // off awaited_; the first one already satisfies WaitForCompletion.
  complete_default_ = false;
  return S_OK;
}

HRESULT GraphEvents::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;
  vg::MutexLock lock(mutex_);
  complete_default_ = true;
  return S_OK;
}

void GraphEvents::SetNotifyFlags(LONG flags) {
  vg::MutexLock lock(mutex_);
  notify_flags_ = flags;
  if (flags & AM_MEDIAEVENT_NONOTIFY) {
    // Events not yet read are discarded, but completion_code_ stays, so an ending already seen
    // still answers WaitForCompletion.
    queue_.clear();
    ResetEvent(handle_);
  }
}

LONG GraphEvents::NotifyFlags() {
  vg::MutexLock lock(mutex_);
  return notify_flags_;
}

}  // namespace dshow::graph
