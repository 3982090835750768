/*
 * Wraps a maker function in a COM class factory and hands that factory to the process's class
 * registry, so that a request for an object of the class id ends in a call of the function.
 */
#include "class_registration.h"

#include <atomic>

namespace dshow {
namespace {

// A class factory that lives as long as the registry holds it.
class Factory final : public IClassFactory {
 public:
  explicit Factory(ObjectMaker make) : make_(std::move(make)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // `*object` is cleared before the maker runs, so a maker that fails without touching it still
  // leaves null. Whether an `outer` is accepted is the maker's decision, as it gets the pointer
  // unchanged.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return make_(outer, riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() = default;
  ObjectMaker make_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

void RegisterComClass(REFCLSID class_id, ObjectMaker make) {
  Factory* factory = new Factory(std::move(make));
  DWORD cookie = 0;
  CoRegisterClassObject(class_id, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();  // the registry keeps its own reference
}

}  // namespace dshow
