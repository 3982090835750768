#include "tbc_unknown.h"

TBCUnknown::TBCUnknown(std::string_view name, IUnknown* outer)
    : name_(name), owner_(outer ? outer : &inner_) {}

TBCUnknown::~TBCUnknown() = default;

HRESULT TBCUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&inner_, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCUnknown::NonDelegatingAddRef() { return ++ref_count_; }

ULONG TBCUnknown::NonDelegatingRelease() {
  const ULONG count = --ref_count_;
  if (count == 0) {
    // A destructor that hands out and drops a reference of its own must not delete twice.
    ref_count_ = 1;
    delete this;
  }
  return count;
}

HRESULT TBCUnknown::GetInterface(IUnknown* iface, void** object) {
  if (!object) return E_POINTER;
  *object = iface;
  iface->AddRef();
  return S_OK;
}
