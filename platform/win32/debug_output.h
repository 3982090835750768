// DebugListeners: the listeners attached to the process's debug output, and the delivery to them.
//
// Owns the list of attached listeners (not what their `user` pointers name).
// Threads: any thread may attach, detach and write. A listener runs in the writing thread, without
// any lock of this unit held, so it may itself write debug output or attach listeners; it must not
// detach itself, since detaching waits for its running calls to end.
// Condition variable `calls_done_`: signalled by a writer when it finishes a call into a listener
// that is being detached; waited on by Detach until no call into that listener runs.
#pragma once

#include <condition_variable>
#include <memory>
#include <vector>

#include "thread_annotations.h"
#include "win32.h"

namespace vgwin32 {

class DebugListeners {
 public:
  // The one list of the process; never destroyed.
  static DebugListeners& Instance();

  DWORD Attach(VgDebugListener listener, void* user);
  // Returns once no call into the listener runs; new writes no longer reach it.
  void Detach(DWORD cookie);
  void Write(LPCWSTR text);

 private:
  struct Listener {
    DWORD cookie;
    VgDebugListener function;
    void* user;
    int running_calls = 0;  // guarded by mutex_
  };
  using ListenerPtr = std::shared_ptr<Listener>;

  vg::Mutex mutex_;
  std::condition_variable_any calls_done_;
  std::vector<ListenerPtr> listeners_ GUARDED_BY(mutex_);
  DWORD last_cookie_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vgwin32
