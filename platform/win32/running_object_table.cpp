/*
 * Keeps a process-wide list of objects registered under a moniker and finds them again by display
 * name. Register, IsRunning and GetObject first read the moniker's name without the lock, then
 * work on the entries under it, so two different monikers with equal text name the same entry.
 * Revoke goes by the cookie that Register gave out. EnumRunning copies the monikers into a list of
 * its own, so later changes to the table do not disturb a walk.
 */
#include "running_object_table.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "com_enumerator.h"

namespace vgwin32 {
namespace {

// The moniker's display name, or the moniker's failure.
HRESULT ReadDisplayName(IMoniker* moniker, std::u16string* display_name) {
  LPOLESTR text = nullptr;
  HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &text);
  if (FAILED(hr)) return hr;
  // A moniker that reports success but gives no text must not reach the assignment below, which
  // reads through the pointer.
  if (!text) return E_UNEXPECTED;
  *display_name = text;
  CoTaskMemFree(text);
  return S_OK;
}

}  // namespace

RunningObjectTable& RunningObjectTable::Instance() {
  static RunningObjectTable* const table = new RunningObjectTable;
  return *table;
}

HRESULT RunningObjectTable::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IRunningObjectTable) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IRunningObjectTable*>(this);
  // No AddRef is needed, as the table is never destroyed and its counts are nominal.
  return S_OK;
}

HRESULT RunningObjectTable::Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) {
  if (!object || !name || !cookie) return E_INVALIDARG;
  *cookie = 0;
  std::u16string display_name;
  // Read before the lock is taken, because this calls into the moniker's own code.
  if (HRESULT hr = ReadDisplayName(name, &display_name); FAILED(hr)) return hr;
  Entry entry{0, ComPtr<IMoniker>(name), std::move(display_name), object, nullptr};
  // Without the flag, keep_alive stays null and the entry holds the bare address only.
  if (flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) entry.keep_alive = ComPtr<IUnknown>(object);
  vg::MutexLock lock(mutex_);
  // The counter is raised first, so cookies start at 1 and the 0 stored above marks a failed
  // registration.
  entry.cookie = *cookie = ++last_cookie_;
  entries_.push_back(std::move(entry));
  return S_OK;
}

HRESULT RunningObjectTable::Revoke(DWORD cookie) {
  std::unique_ptr<Entry> revoked;  // its references are released after the lock is dropped
  {
    vg::MutexLock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [cookie](const Entry& e) { return e.cookie == cookie; });
    if (it == entries_.end()) return E_INVALIDARG;
    // Moved out rather than destroyed in place: the last release of an object may run its
    // destructor, which could call back into the table and would then meet the held lock.
    revoked = std::make_unique<Entry>(std::move(*it));
    entries_.erase(it);
  }
  return S_OK;
}

HRESULT RunningObjectTable::IsRunning(IMoniker* name) {
  if (!name) return E_INVALIDARG;
  std::u16string display_name;
  if (HRESULT hr = ReadDisplayName(name, &display_name); FAILED(hr)) return hr;
  vg::MutexLock lock(mutex_);
  return FindLocked(display_name) ? S_OK : S_FALSE;
}

HRESULT RunningObjectTable::GetObject(IMoniker* name, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!name) return E_INVALIDARG;
  std::u16string display_name;
  if (HRESULT hr = ReadDisplayName(name, &display_name); FAILED(hr)) return hr;
  vg::MutexLock lock(mutex_);
  const Entry* entry = FindLocked(display_name);
  if (!entry) return MK_E_UNAVAILABLE;
  // Taken under the lock: once it is dropped, a Revoke in another thread could let the object go
  // before the caller has its reference.
  entry->object->AddRef();
  *object = entry->object;
  return S_OK;
}

HRESULT RunningObjectTable::EnumRunning(IEnumMoniker** monikers) {
  if (!monikers) return E_POINTER;
  auto list = std::make_shared<std::vector<ComPtr<IMoniker>>>();
  {
    vg::MutexLock lock(mutex_);
    for (const Entry& entry : entries_) list->push_back(entry.name);
  }
  using MonikerEnumerator = ComEnumerator<IEnumMoniker, ComListSource<IMoniker, E_INVALIDARG>>;
  *monikers = new MonikerEnumerator({std::move(list)});
  return S_OK;
}

// The returned pointer is good only while the lock is held, since a later push_back or erase may
// move the entries. The search runs in order of registration, so the earliest of several equal
// names wins.
const RunningObjectTable::Entry* RunningObjectTable::FindLocked(const std::u16string& display_name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&display_name](const Entry& e) { return e.display_name == display_name; });
  return it == entries_.end() ? nullptr : &*it;
}

}  // namespace vgwin32

extern "C" HRESULT GetRunningObjectTable(DWORD /*reserved*/, IRunningObjectTable** table) {
  if (!table) return E_POINTER;
  *table = &vgwin32::RunningObjectTable::Instance();
  return S_OK;
}
