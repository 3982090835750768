/*
 * Gives the enumerator template access to a filter's pins and a pin's media types by position. Has
 * tests whether a position exists, and Take fetches its item for the caller to own. Neither source
 * stores a list, so each call asks the live filter or pin again.
 */
#include "tbc_enumerators.h"

#include <climits>
#include <mutex>

#include "tbc_base_filter.h"
#include "tbc_base_pin.h"
#include "tbc_media_type.h"

// ---- TBCPinSource -------------------------------------------------------------------------------

TBCPinSource::TBCPinSource(TBCBaseFilter* owner) : keep_alive(static_cast<IBaseFilter*>(owner)), filter(owner) {}

bool TBCPinSource::Has(size_t position) const {
  vg::RecursiveMutexLock lock(filter->InterfaceLock());
  return position < static_cast<size_t>(filter->GetPinCount());
}

bool TBCPinSource::Take(size_t position, IPin** pin) const {
  vg::RecursiveMutexLock lock(filter->InterfaceLock());
  // The range is tested again under this lock because the pin count may have changed since an
  // earlier Has.
  if (position >= static_cast<size_t>(filter->GetPinCount())) return false;
  TBCBasePin* found = filter->GetPin(static_cast<int>(position));
  if (!found) return false;
  found->AddRef();
  *pin = found;
  return true;
}

// ---- TBCMediaTypeSource -------------------------------------------------------------------------

TBCMediaTypeSource::TBCMediaTypeSource(TBCBasePin* owner) : keep_alive(static_cast<IPin*>(owner)), pin(owner) {}

bool TBCMediaTypeSource::Has(size_t position) const {
  // A larger position would not survive the cast to int that GetMediaType needs.
  if (position > INT_MAX) return false;
  TBCMediaType type;
  return pin->GetMediaType(static_cast<int>(position), &type) == S_OK;
}

bool TBCMediaTypeSource::Take(size_t position, AM_MEDIA_TYPE** type) const {
  if (position > INT_MAX) return false;
  TBCMediaType found;
  if (pin->GetMediaType(static_cast<int>(position), &found) != S_OK) return false;
  *type = CreateMediaType(&found);
  return *type != nullptr;
}
