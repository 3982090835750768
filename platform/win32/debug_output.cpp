/*
 * Delivers debug text to the attached listeners in the writing thread. Write copies the list under
 * the lock and counts a running call on each target, then calls the targets unlocked. Detach takes
 * its entry off the list and waits for that entry's count to fall to 0.
 */
#include "debug_output.h"

#include <algorithm>

namespace vgwin32 {

DebugListeners& DebugListeners::Instance() {
  static DebugListeners* const listeners = new DebugListeners;
  return *listeners;
}

DWORD DebugListeners::Attach(VgDebugListener listener, void* user) {
  if (!listener) return 0;
  vg::MutexLock lock(mutex_);
  // Raised before use, so the first cookie is 1 and 0 stays free to mean a refused null listener.
  listeners_.push_back(std::make_shared<Listener>(Listener{++last_cookie_, listener, user}));
  return last_cookie_;
}

void DebugListeners::Detach(DWORD cookie) {
  vg::MutexLock lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [cookie](const ListenerPtr& l) { return l->cookie == cookie; });
  if (it == listeners_.end()) return;
  ListenerPtr detached = *it;
  listeners_.erase(it);
  while (detached->running_calls != 0) calls_done_.wait(lock);
}

void DebugListeners::Write(LPCWSTR text) {
  std::vector<ListenerPtr> targets;
  {
    vg::MutexLock lock(mutex_);
    targets = listeners_;
    // Counted in the same locked step as the copy, so a Detach that comes next sees the calls
    // still to be made and waits for them.
    for (const ListenerPtr& listener : targets) ++listener->running_calls;
  }
  for (const ListenerPtr& listener : targets) {
    listener->function(text, listener->user);
    vg::MutexLock lock(mutex_);
    // Wakes all waiters, since detaches of different listeners share this one condition variable.
    if (--listener->running_calls == 0) calls_done_.notify_all();
  }
}

}  // namespace vgwin32

extern "C" {

void OutputDebugStringW(LPCWSTR text) {
  if (text) vgwin32::DebugListeners::Instance().Write(text);
}

DWORD VgAttachDebugListener(VgDebugListener listener, void* user) {
  return vgwin32::DebugListeners::Instance().Attach(listener, user);
}

void VgDetachDebugListener(DWORD cookie) { vgwin32::DebugListeners::Instance().Detach(cookie); }

}  // extern "C"
