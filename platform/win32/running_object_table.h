// RunningObjectTable: the process-wide table of objects registered as running under a moniker, so
// that a tool in the process can list them and attach to one.
//
// Owns each entry's moniker and its display name. An entry registered with
// ROTFLAGS_REGISTRATIONKEEPSALIVE also owns a reference to the object until it is revoked; without
// the flag the table holds the object only by address, and the registrar must revoke the entry before
// the object goes away.
//
// Threads: every method may be called from any thread. The table calls into registered objects and
// monikers only to take a reference while its lock is held (AddRef, which calls nothing back): a
// reference handed out must be taken before a concurrent Revoke can let the object go.
#pragma once

#include <string>
#include <vector>

#include "com_ptr.h"
#include "thread_annotations.h"
#include "win32.h"

namespace vgwin32 {

class RunningObjectTable final : public IRunningObjectTable {
 public:
  // The one table of the process; never destroyed, like the class registry.
  static RunningObjectTable& Instance();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  // The table lives as long as the process: the counts are nominal.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // S_OK and a nonzero cookie; E_INVALIDARG for a null argument; the moniker's error when its
  // display name cannot be read. The same name may be registered more than once.
  HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override;
  // S_OK, or E_INVALIDARG for a cookie that names no entry.
  HRESULT Revoke(DWORD cookie) override;
  // S_OK when an entry has the moniker's display name, else S_FALSE.
  HRESULT IsRunning(IMoniker* name) override;
  // The object of the earliest entry with the moniker's display name, or MK_E_UNAVAILABLE.
  HRESULT GetObject(IMoniker* name, IUnknown** object) override;
  // An enumerator over the monikers registered at the time of the call.
  HRESULT EnumRunning(IEnumMoniker** monikers) override;

 private:
  RunningObjectTable() = default;
  ~RunningObjectTable() = default;

  struct Entry {
    DWORD cookie;
    ComPtr<IMoniker> name;
    std::u16string display_name;
    IUnknown* object;
    ComPtr<IUnknown> keep_alive;  // set for ROTFLAGS_REGISTRATIONKEEPSALIVE
  };

  const Entry* FindLocked(const std::u16string& display_name) const REQUIRES(mutex_);

  vg::Mutex mutex_;
  // Guarded by mutex_:
  std::vector<Entry> entries_ GUARDED_BY(mutex_);  // in order of registration
  DWORD last_cookie_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vgwin32
