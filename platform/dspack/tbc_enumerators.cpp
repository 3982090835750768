#include "tbc_enumerators.h"

#include <new>

#include "tbc_base_filter.h"
#include "tbc_base_pin.h"

namespace {

template <class Step>
HRESULT FetchItems(ULONG count, ULONG* fetched, Step step) {
  if (!fetched && count != 1) return E_POINTER;
  ULONG done = 0;
  while (done < count && step(done)) ++done;
  if (fetched) *fetched = done;
  return done == count ? S_OK : S_FALSE;
}

}  // namespace

// ---- TBCEnumPins --------------------------------------------------------------------------------

TBCEnumPins::TBCEnumPins(TBCBaseFilter* filter, int position)
    : TBCUnknown("TBCEnumPins", nullptr), keep_alive_(static_cast<IBaseFilter*>(filter)), filter_(filter),
      position_(position) {}

HRESULT TBCEnumPins::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  std::lock_guard lock(filter_->InterfaceLock());
  return FetchItems(count, fetched, [&](ULONG i) {
    if (position_ >= filter_->GetPinCount()) return false;
    TBCBasePin* pin = filter_->GetPin(position_);
    if (!pin) return false;
    ++position_;
    pins[i] = pin;
    pin->AddRef();
    return true;
  });
}

HRESULT TBCEnumPins::Skip(ULONG count) {
  std::lock_guard lock(filter_->InterfaceLock());
  const int total = filter_->GetPinCount();
  const int left = total - position_;
  if (static_cast<LONGLONG>(count) > left) {
    position_ = total;
    return S_FALSE;
  }
  position_ += static_cast<int>(count);
  return S_OK;
}

HRESULT TBCEnumPins::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT TBCEnumPins::Clone(IEnumPins** copy) {
  if (!copy) return E_POINTER;
  auto* clone = new (std::nothrow) TBCEnumPins(filter_, position_);
  if (!clone) return E_OUTOFMEMORY;
  return clone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(copy));
}

// ---- TBCEnumMediaTypes --------------------------------------------------------------------------

TBCEnumMediaTypes::TBCEnumMediaTypes(TBCBasePin* pin, int position)
    : TBCUnknown("TBCEnumMediaTypes", nullptr), keep_alive_(static_cast<IPin*>(pin)), pin_(pin),
      position_(position) {}

HRESULT TBCEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  return FetchItems(count, fetched, [&](ULONG i) {
    TBCMediaType type;
    if (pin_->GetMediaType(position_, &type) != S_OK) return false;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) return false;
    ++position_;
    types[i] = copy;
    return true;
  });
}

HRESULT TBCEnumMediaTypes::Skip(ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    TBCMediaType type;
    if (pin_->GetMediaType(position_, &type) != S_OK) return S_FALSE;
    ++position_;
  }
  return S_OK;
}

HRESULT TBCEnumMediaTypes::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT TBCEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
  if (!copy) return E_POINTER;
  auto* clone = new (std::nothrow) TBCEnumMediaTypes(pin_, position_);
  if (!clone) return E_OUTOFMEMORY;
  return clone->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(copy));
}
