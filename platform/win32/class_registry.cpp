/*
 * Keeps two lists under one mutex: registrations in the order they were made, and the identifiers
 * of withdrawn classes. A lookup consults the withdrawn list first and then the registrations. The
 * lists change independently, so revoking a registration leaves its class withdrawn until Restore.
 */
#include "class_registry.h"

#include <algorithm>
#include <utility>

namespace vgwin32 {

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry* const registry = new ClassRegistry;
  return *registry;
}

HRESULT ClassRegistry::Register(REFCLSID class_id, IUnknown* factory, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  *cookie = 0;
  // Queried before the lock is taken, because this calls into the caller's object and the mutex is
  // not recursive.
  ComPtr<IClassFactory> class_factory = ComPtr<IUnknown>(factory).As<IClassFactory>();
  if (!class_factory) return E_NOINTERFACE;
  vg::MutexLock lock(mutex_);
  *cookie = ++last_cookie_;
  registrations_.push_back({*cookie, class_id, std::move(class_factory)});
  return S_OK;
}

HRESULT ClassRegistry::Revoke(DWORD cookie) {
  // Dropping the last reference may run factory code, which could call back into the registry.
  ComPtr<IClassFactory> released;  // released after the lock is dropped
  {
    vg::MutexLock lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [cookie](const Registration& r) { return r.cookie == cookie; });
    if (it == registrations_.end()) return E_INVALIDARG;
    released = std::move(it->factory);
    registrations_.erase(it);
  }
  return S_OK;
}

ComPtr<IClassFactory> ClassRegistry::FindFactory(REFCLSID class_id) {
  vg::MutexLock lock(mutex_);
  if (IsWithdrawnLocked(class_id)) return nullptr;
  // Searches newest first: with cookies 1 and 2 for one class, 2 answers, and once 2 is revoked, 1
  // answers again.
  auto it = std::find_if(registrations_.rbegin(), registrations_.rend(),
                         [&class_id](const Registration& r) { return r.class_id == class_id; });
  if (it == registrations_.rend()) return nullptr;
  return it->factory;
}

HRESULT ClassRegistry::Withdraw(REFCLSID class_id) {
  vg::MutexLock lock(mutex_);
  // Checked first so that an identifier is listed at most once; Restore erases a single entry.
  if (IsWithdrawnLocked(class_id)) return S_OK;
  if (!IsRegisteredLocked(class_id)) return REGDB_E_CLASSNOTREG;
  withdrawn_.push_back(class_id);
  return S_OK;
}

HRESULT ClassRegistry::Restore(REFCLSID class_id) {
  vg::MutexLock lock(mutex_);
  auto it = std::find(withdrawn_.begin(), withdrawn_.end(), class_id);
  if (it != withdrawn_.end()) {
    withdrawn_.erase(it);
    return S_OK;
  }
  // Restoring a registered class that was not withdrawn succeeds without changing anything.
  return IsRegisteredLocked(class_id) ? S_OK : REGDB_E_CLASSNOTREG;
}

bool ClassRegistry::IsRegisteredLocked(REFCLSID class_id) const {
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [&class_id](const Registration& r) { return r.class_id == class_id; });
}

bool ClassRegistry::IsWithdrawnLocked(REFCLSID class_id) const {
  return std::find(withdrawn_.begin(), withdrawn_.end(), class_id) != withdrawn_.end();
}

}  // namespace vgwin32
