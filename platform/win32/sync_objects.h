// SyncObjects: the events and semaphores of the process, named by HANDLE, and the waits on them.
//
// Owns every object until CloseHandle; a thread waiting on an object keeps it alive until its wait
// ends, even when the handle is closed meanwhile. Handle values are never reused, so a closed handle
// stays invalid (WAIT_FAILED, FALSE) instead of naming a later object.
//
// Threads: every method may be called from any thread. One lock guards all objects, so a wait for
// several objects sees and takes them in one step.
// Wake-ups: SetEvent and ReleaseSemaphore signal the condition variable of each thread waiting on
// that object; the waiter re-checks every object of its wait, since another waiter may have taken the
// signal first (an auto-reset event or a semaphore unit goes to exactly one waiter).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "thread_annotations.h"
#include "win32.h"

namespace vgwin32 {

class SyncObjects {
 public:
  // The one table of the process; never destroyed, so waits in threads that outlive static
  // destruction stay safe.
  static SyncObjects& Instance();

  HANDLE CreateEvent(bool manual_reset, bool initially_set);
  HANDLE CreateSemaphore(LONG initial_count, LONG maximum_count);
  bool SetEvent(HANDLE event);
  bool ResetEvent(HANDLE event);
  bool ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);
  DWORD Wait(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds);
  bool Close(HANDLE handle);

 private:
  struct Waiter {
    std::condition_variable_any wake;
  };
  struct Object {
    bool is_event;
    bool manual_reset;      // events only
    LONG count;             // events: 1 set, 0 reset; semaphores: the current count
    LONG maximum_count;     // semaphores only
    std::vector<Waiter*> waiters;  // threads blocked in a wait that includes this object
  };
  using ObjectPtr = std::shared_ptr<Object>;

  HANDLE AddLocked(ObjectPtr object) REQUIRES(mutex_);
  ObjectPtr FindLocked(HANDLE handle) const REQUIRES(mutex_);
  void WakeWaitersLocked(Object& object) REQUIRES(mutex_);
  // Takes the objects when the wait is satisfied: the index of the object taken (wait-any) or 0
  // (wait-all, every object taken).
  static std::optional<DWORD> TryTakeLocked(const std::vector<ObjectPtr>& objects, bool wait_all);
  static bool IsSignalledLocked(const Object& object) { return object.count > 0; }
  static void TakeLocked(Object& object);

  // Also guards the objects' counts and waiter lists.
  vg::Mutex mutex_;
  std::unordered_map<uintptr_t, ObjectPtr> objects_ GUARDED_BY(mutex_);
  uintptr_t last_handle_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vgwin32
