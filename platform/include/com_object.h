// ComObject<Interface>: IUnknown for a COM object that answers one interface and is never
// aggregated: QueryInterface for IID_IUnknown and IidOf<Interface>(), an atomic reference count, and
// deletion when the count returns to 0.
//
// Ownership: an object is born with one reference, which its creator hands on (usually through an
// out-parameter). Threads: any thread may call AddRef, Release and QueryInterface; the derived
// class states its own rules for the rest.
#pragma once

#include <atomic>

#include <win32.h>  // the platform's: include/windows/win32.h in the Windows build

template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid != IID_IUnknown && riid != IidOf<Interface>()) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  std::atomic<ULONG> references_{1};
};
