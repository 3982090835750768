#include "graph_events.h"

#include <chrono>

namespace dshow::graph {
namespace {

bool IsEnding(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

// Waits on `cv` until `done` holds or `milliseconds` pass (INFINITE never passes).
template <class Done>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Done done) {
  if (milliseconds == INFINITE) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}

}  // namespace

GraphEvents::GraphEvents() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

GraphEvents::~GraphEvents() { CloseHandle(handle_); }

void GraphEvents::Post(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(mutex_);
  if (code == EC_COMPLETE && complete_default_) {
    if (CountCompletionLocked(param2)) QueueLocked({EC_COMPLETE, S_OK, 0});
    return;
  }
  QueueLocked({code, param1, param2});
}

// True when `sender` was the last renderer awaited.
bool GraphEvents::CountCompletionLocked(LONG_PTR sender) {
  if (!completion_armed_ || awaited_.erase(sender) == 0) return false;
  if (!awaited_.empty()) return false;
  completion_armed_ = false;
  return true;
}

void GraphEvents::QueueLocked(const Event& event) {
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
  std::lock_guard lock(mutex_);
  completion_armed_ = !renderers.empty();
  awaited_ = std::move(renderers);
  completion_code_ = 0;
}

void GraphEvents::ClearCompletion() {
  std::lock_guard lock(mutex_);
  completion_armed_ = false;
  awaited_.clear();
  completion_code_ = 0;
  changed_.notify_all();
}

HRESULT GraphEvents::Next(LONG* code, LONG_PTR* param1, LONG_PTR* param2, DWORD milliseconds) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(mutex_);
  if (!WaitFor(changed_, lock, milliseconds, [&] { return !queue_.empty(); })) {
    *code = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  const Event event = queue_.front();
  queue_.pop_front();
  if (queue_.empty()) ResetEvent(handle_);
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(DWORD milliseconds, LONG* code) {
  if (!code) return E_POINTER;
  std::unique_lock lock(mutex_);
  const bool ended = WaitFor(changed_, lock, milliseconds, [&] { return completion_code_ != 0; });
  *code = ended ? completion_code_ : 0;
  return ended ? S_OK : E_ABORT;
}

HRESULT GraphEvents::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;  // the only event the graph handles itself
  std::lock_guard lock(mutex_);
  complete_default_ = false;
  return S_OK;
}

HRESULT GraphEvents::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  complete_default_ = true;
  return S_OK;
}

void GraphEvents::SetNotifyFlags(LONG flags) {
  std::lock_guard lock(mutex_);
  notify_flags_ = flags;
  if (flags & AM_MEDIAEVENT_NONOTIFY) {
    queue_.clear();
    ResetEvent(handle_);
  }
}

LONG GraphEvents::NotifyFlags() {
  std::lock_guard lock(mutex_);
  return notify_flags_;
}

}  // namespace dshow::graph
