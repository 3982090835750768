/*
 * Implements events and semaphores as one kind of object with a count, where a count above 0 means
 * signalled. Handles are looked up in a table under a single lock. Wait first tries to take its
 * objects; if it cannot, it adds a waiter to each of them and sleeps, and SetEvent or
 * ReleaseSemaphore raises a count and wakes those waiters to try again. A waiter lives on the
 * stack of its waiting thread, so it has to leave every list before Wait returns. The exported
 * functions at the end pass straight through to the one table.
 */
#include "sync_objects.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vgwin32 {
namespace {

constexpr DWORD kMaximumWaitObjects = 64;

// Handles are spaced by 4, as the low bits of a handle are free for tags elsewhere.
constexpr uintptr_t kHandleStep = 4;

// Sorts a copy, so that equal handles become neighbours: 8, 4, 8 turns into 4, 8, 8. The caller's
// array keeps its order, which the index returned by a wait refers to.
bool HasDuplicates(const HANDLE* handles, DWORD count) {
  std::vector<HANDLE> sorted(handles, handles + count);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

}  // namespace

SyncObjects& SyncObjects::Instance() {
  static SyncObjects* const objects = new SyncObjects;
  return *objects;
}

HANDLE SyncObjects::CreateEvent(bool manual_reset, bool initially_set) {
  // An event is stored with a count of 1 when set and 0 when reset, so waits treat it like a
  // semaphore with a maximum of 1.
  auto event = std::make_shared<Object>(Object{true, manual_reset, initially_set ? 1 : 0, 1, {}});
  vg::MutexLock lock(mutex_);
  return AddLocked(std::move(event));
}

HANDLE SyncObjects::CreateSemaphore(LONG initial_count, LONG maximum_count) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) return nullptr;
  auto semaphore = std::make_shared<Object>(Object{false, false, initial_count, maximum_count, {}});
  vg::MutexLock lock(mutex_);
  return AddLocked(std::move(semaphore));
}

bool SyncObjects::SetEvent(HANDLE event) {
  vg::MutexLock lock(mutex_);
  ObjectPtr object = FindLocked(event);
  if (!object || !object->is_event) return false;
  // Assigned, not added: setting an event that is already set leaves one signal, not two.
  object->count = 1;
  WakeWaitersLocked(*object);
  return true;
}

bool SyncObjects::ResetEvent(HANDLE event) {
  vg::MutexLock lock(mutex_);
  ObjectPtr object = FindLocked(event);
  if (!object || !object->is_event) return false;
  object->count = 0;
  return true;
}

bool SyncObjects::ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  vg::MutexLock lock(mutex_);
  ObjectPtr object = FindLocked(semaphore);
  if (!object || object->is_event || release_count <= 0) return false;
  // A release past the maximum changes nothing, so a caller's excess post is not half applied.
  if (release_count > object->maximum_count - object->count) return false;
  if (previous_count) *previous_count = object->count;
  object->count += release_count;
  WakeWaitersLocked(*object);
  return true;
}

DWORD SyncObjects::Wait(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds) {
  if (!handles || count == 0 || count > kMaximumWaitObjects) return WAIT_FAILED;
  // Taking one object twice in a single step is impossible, so such a wait-all is refused.
  if (wait_all && HasDuplicates(handles, count)) return WAIT_FAILED;
  // Fixed once, so that wake-ups which find nothing to take do not lengthen the wait. An INFINITE
  // wait does not use it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  vg::MutexLock lock(mutex_);
  std::vector<ObjectPtr> objects;
  for (DWORD i = 0; i < count; ++i) {
    // The shared pointers keep the objects alive through the wait, even if another thread closes a
    // handle. Handles are not looked up again.
    objects.push_back(FindLocked(handles[i]));
    if (!objects.back()) return WAIT_FAILED;
  }
  // Tried before the timeout is looked at, so a wait of 0 milliseconds still takes an object that
  // is signalled now.
  if (auto taken = TryTakeLocked(objects, wait_all)) return WAIT_OBJECT_0 + *taken;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  Waiter waiter;
  // The lock has been held since the failed try above, so no signal can fall between that try and
  // this registration.
  for (const ObjectPtr& object : objects) object->waiters.push_back(&waiter);
  std::optional<DWORD> taken;
  while (!(taken = TryTakeLocked(objects, wait_all))) {
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last try, as a signal may have come between the timeout and getting the lock back.
      taken = TryTakeLocked(objects, wait_all);
      break;
    }
  }
  // The waiter is about to go out of scope, and a pointer left behind would be notified after its
  // end. std::erase removes every copy, which covers a wait-any that names one object twice.
  for (const ObjectPtr& object : objects) std::erase(object->waiters, &waiter);
  return taken ? WAIT_OBJECT_0 + *taken : WAIT_TIMEOUT;
}

bool SyncObjects::Close(HANDLE handle) {
  vg::MutexLock lock(mutex_);
  return objects_.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

HANDLE SyncObjects::AddLocked(ObjectPtr object) {
  // Raised before use, so the first handle is 4 and null stays free to mean failure.
  last_handle_ += kHandleStep;
  objects_.emplace(last_handle_, std::move(object));
  return reinterpret_cast<HANDLE>(last_handle_);
}

SyncObjects::ObjectPtr SyncObjects::FindLocked(HANDLE handle) const {
  auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects_.end() ? nullptr : it->second;
}

void SyncObjects::WakeWaitersLocked(Object& object) {
  // Each waiter belongs to one thread, so notify_one reaches it. All waiters are woken, because a
  // wait-all among them may still lack another object and leave the signal to someone else.
  for (Waiter* waiter : object.waiters) waiter->wake.notify_one();
}

std::optional<DWORD> SyncObjects::TryTakeLocked(const std::vector<ObjectPtr>& objects, bool wait_all) {
  if (wait_all) {
    // Everything is checked before anything is taken: with counts 1 and 0 the first object keeps
    // its 1, and other threads can still have it.
    if (!std::all_of(objects.begin(), objects.end(), [](const ObjectPtr& o) { return IsSignalledLocked(*o); })) {
      return std::nullopt;
    }
    for (const ObjectPtr& object : objects) TakeLocked(*object);
    return 0;
  }
  // The lowest index wins: with counts 0, 1, 1 the second object is taken and the answer is 1.
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (IsSignalledLocked(*objects[i])) {
      TakeLocked(*objects[i]);
      return i;
    }
  }
  return std::nullopt;
}

void SyncObjects::TakeLocked(Object& object) {
  // A manual-reset event stays set for every waiter until ResetEvent. An auto-reset event goes
  // from 1 to 0, a semaphore from, say, 3 to 2.
  if (object.is_event && object.manual_reset) return;
  --object.count;
}

}  // namespace vgwin32

using vgwin32::SyncObjects;

extern "C" {

// Named objects would be shared between processes; nothing here can share them, so a request for
// one fails rather than handing out a private object under a public name.
HANDLE CreateEventW(void* /*attributes*/, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  // A name that is present but has no characters counts as no name.
  if (name && *name) return nullptr;
  return SyncObjects::Instance().CreateEvent(manual_reset, initial_state);
}

BOOL SetEvent(HANDLE event) { return SyncObjects::Instance().SetEvent(event); }

BOOL ResetEvent(HANDLE event) { return SyncObjects::Instance().ResetEvent(event); }

HANDLE CreateSemaphoreW(void* /*attributes*/, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (name && *name) return nullptr;
  return SyncObjects::Instance().CreateSemaphore(initial_count, maximum_count);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  return SyncObjects::Instance().ReleaseSemaphore(semaphore, release_count, previous_count);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // A wait-any on one handle, so success can only be WAIT_OBJECT_0 + 0.
  return SyncObjects::Instance().Wait(&handle, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  return SyncObjects::Instance().Wait(handles, count, wait_all, milliseconds);
}

BOOL CloseHandle(HANDLE handle) { return SyncObjects::Instance().Close(handle); }

}  // extern "C"
