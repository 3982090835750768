// TBCEnumPins and TBCEnumMediaTypes: the enumerators that filters and pins hand out.
//
// TBCEnumPins walks the filter's pins by index (GetPinCount/GetPin at each step), holding a
// reference on the filter. TBCEnumMediaTypes walks a pin's GetMediaType list, holding a reference
// on the pin; each type handed out is a CoTaskMemAlloc'ed copy that the caller deletes.
// Next answers S_OK when it filled `count` items, S_FALSE when fewer; E_POINTER for null arrays,
// and `fetched` may be null only when `count` is 1.
//
// Threads: one enumerator per thread, as any iterator; the filter's lock is taken for each step.
#pragma once

#include "com_ptr.h"
#include "dshow.h"
#include "tbc_unknown.h"

class TBCBaseFilter;
class TBCBasePin;

class TBCEnumPins final : public TBCUnknown, public IEnumPins {
 public:
  TBCEnumPins(TBCBaseFilter* filter, int position);

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** copy) override;

 private:
  ComPtr<IBaseFilter> keep_alive_;
  TBCBaseFilter* const filter_;
  int position_;
};

class TBCEnumMediaTypes final : public TBCUnknown, public IEnumMediaTypes {
 public:
  TBCEnumMediaTypes(TBCBasePin* pin, int position);

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** copy) override;

 private:
  ComPtr<IPin> keep_alive_;
  TBCBasePin* const pin_;
  int position_;
};
