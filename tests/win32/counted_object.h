// A COM class for tests: its objects answer IUnknown and IPersist and count their destructions, so
// a test sees exactly when the last Release destroys one. Its factory counts its own destructions
// too, to show when the class registry lets go of it.
#pragma once

#include <atomic>

#include "win32.h"

namespace vgtest {

inline constexpr CLSID kCountedClass{0x5C1F0A6E, 0x2B7D, 0x4E19, {0x9A, 0x3C, 0x61, 0x0D, 0x4F, 0x85, 0xE2, 0x17}};

// The count an object reports after one AddRef and one Release.
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class CountedObject final : public IPersist {
 public:
  explicit CountedObject(std::atomic<int>* destroyed) : destroyed_(destroyed) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IPersist) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IPersist*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetClassID(CLSID* class_id) override {
    *class_id = kCountedClass;
    return S_OK;
  }

 private:
  ~CountedObject() { ++*destroyed_; }

  std::atomic<ULONG> references_{1};
  std::atomic<int>* const destroyed_;
};

class CountedFactory final : public IClassFactory {
 public:
  CountedFactory(std::atomic<int>* objects_destroyed, std::atomic<int>* factory_destroyed)
      : objects_destroyed_(objects_destroyed), factory_destroyed_(factory_destroyed) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* created = new CountedObject(objects_destroyed_);
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~CountedFactory() { ++*factory_destroyed_; }

  std::atomic<ULONG> references_{1};
  std::atomic<int>* const objects_destroyed_;
  std::atomic<int>* const factory_destroyed_;
};

}  // namespace vgtest
