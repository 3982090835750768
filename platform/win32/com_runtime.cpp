// COM per thread, object creation through the class registry, and the task allocator.
//
// There is one kind of apartment: objects are called directly from whichever thread holds a
// reference, so the apartment model a thread asks for is recorded only to answer a conflicting
// second request as COM does.
#include <unistd.h>

#include <cstdlib>

#include "class_registry.h"
#include "win32.h"

namespace {

struct ThreadCom {
  int init_count = 0;  // successful CoInitialize(Ex) calls not yet balanced by CoUninitialize
  DWORD model = 0;     // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED while init_count > 0
};

thread_local ThreadCom thread_com;

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void* reserved, DWORD concurrency) {
  if (reserved) return E_INVALIDARG;
  const DWORD model = concurrency & COINIT_APARTMENTTHREADED;
  if (thread_com.init_count > 0 && thread_com.model != model) return RPC_E_CHANGED_MODE;
  thread_com.model = model;
  return thread_com.init_count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (thread_com.init_count > 0) --thread_com.init_count;
}

// Every class is served in process, so the context asked for does not change the outcome.
HRESULT CoCreateInstance(REFCLSID class_id, IUnknown* outer, DWORD /*context*/, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (thread_com.init_count == 0) return CO_E_NOTINITIALIZED;
  ComPtr<IClassFactory> factory = vgwin32::ClassRegistry::Instance().FindFactory(class_id);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory->CreateInstance(outer, riid, object);
}

// Registration needs no COM in the calling thread: libraries fill the registry from their load-time
// constructors, before any thread of the host has initialised COM.
HRESULT CoRegisterClassObject(REFCLSID class_id, IUnknown* factory, DWORD /*context*/, DWORD /*flags*/,
                              DWORD* cookie) {
  return vgwin32::ClassRegistry::Instance().Register(class_id, factory, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) { return vgwin32::ClassRegistry::Instance().Revoke(cookie); }

HRESULT VgCoWithdrawClass(REFCLSID class_id) { return vgwin32::ClassRegistry::Instance().Withdraw(class_id); }

HRESULT VgCoRestoreClass(REFCLSID class_id) { return vgwin32::ClassRegistry::Instance().Restore(class_id); }

// A zero-byte request still yields a distinct block, as callers may test the result for null.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* block) { std::free(block); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

}  // extern "C"
