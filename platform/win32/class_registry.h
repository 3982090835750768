// The process-wide registry of COM classes that CoCreateInstance creates from.
//
// Owns one reference to the class factory of every registration until it is revoked. A class may be
// withdrawn and restored by its identifier; withdrawal is a property of the class, so it also holds
// for a registration made while the class is withdrawn.
//
// Threads: every method may be called from any thread. The registry never calls into a factory while
// holding its lock: CreateFactory hands out a reference and the caller creates outside.
#pragma once

#include <vector>

#include "com_ptr.h"
#include "thread_annotations.h"
#include "win32.h"

namespace vgwin32 {

class ClassRegistry {
 public:
  // The one registry of the process. It is never destroyed, so factories of libraries unloaded
  // before exit are not released after their code is gone.
  static ClassRegistry& Instance();

  // S_OK and a nonzero cookie; E_INVALIDARG for a null factory or cookie; E_NOINTERFACE when the
  // object is no class factory.
  HRESULT Register(REFCLSID class_id, IUnknown* factory, DWORD* cookie);
  // S_OK, or E_INVALIDARG for a cookie that names no registration.
  HRESULT Revoke(DWORD cookie);

  // The factory of the most recent registration of an available class; null when there is none.
  ComPtr<IClassFactory> FindFactory(REFCLSID class_id);

  HRESULT Withdraw(REFCLSID class_id);
  HRESULT Restore(REFCLSID class_id);

 private:
  struct Registration {
    DWORD cookie;
    CLSID class_id;
    ComPtr<IClassFactory> factory;
  };

  bool IsRegisteredLocked(REFCLSID class_id) const REQUIRES(mutex_);
  bool IsWithdrawnLocked(REFCLSID class_id) const REQUIRES(mutex_);

  vg::Mutex mutex_;
  std::vector<Registration> registrations_ GUARDED_BY(mutex_);  // in order of registration
  std::vector<CLSID> withdrawn_ GUARDED_BY(mutex_);
  DWORD last_cookie_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vgwin32
