// TBCEnumPins and TBCEnumMediaTypes: the enumerators that filters and pins hand out, on the one
// enumerator template (com_enumerator.h).
//
// TBCEnumPins walks the filter's pins by index (GetPinCount/GetPin at each step, under the filter's
// interface lock), holding a reference on the filter. TBCEnumMediaTypes walks a pin's GetMediaType
// list, holding a reference on the pin; each type handed out is a CoTaskMemAlloc'ed copy that the
// caller deletes. Next with no place for the number fetched answers E_POINTER for more than one item.
//
// Threads: one enumerator per thread, as any iterator.
#pragma once

#include "com_enumerator.h"
#include "com_ptr.h"
#include "dshow.h"

class TBCBaseFilter;
class TBCBasePin;

struct TBCPinSource {
  using Item = IPin*;
  static constexpr HRESULT kUncountedBatch = E_POINTER;

  explicit TBCPinSource(TBCBaseFilter* filter);
  bool Has(size_t position) const;
  bool Take(size_t position, IPin** pin) const;

  ComPtr<IBaseFilter> keep_alive;
  TBCBaseFilter* filter;
};

struct TBCMediaTypeSource {
  using Item = AM_MEDIA_TYPE*;
  static constexpr HRESULT kUncountedBatch = E_POINTER;

  explicit TBCMediaTypeSource(TBCBasePin* pin);
  bool Has(size_t position) const;
  bool Take(size_t position, AM_MEDIA_TYPE** type) const;

  ComPtr<IPin> keep_alive;
  TBCBasePin* pin;
};

using TBCEnumPins = ComEnumerator<IEnumPins, TBCPinSource>;
using TBCEnumMediaTypes = ComEnumerator<IEnumMediaTypes, TBCMediaTypeSource>;
