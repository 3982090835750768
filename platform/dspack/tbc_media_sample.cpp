/*
 * Holds one pooled buffer together with the properties that travel with it. The reference count is
 * 0 while the sample lies in the free list and rises to 1 when the allocator hands it out. The
 * last Release passes the sample back to the allocator, which calls ResetProperties so that the
 * next user starts without old times, flags or type. Optional values have their own has_ flags, so
 * a time of 0 remains a valid time.
 */
#include "tbc_media_sample.h"

#include "tbc_mem_allocator.h"

TBCMediaSample::TBCMediaSample(TBCMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

TBCMediaSample::~TBCMediaSample() = default;

HRESULT TBCMediaSample::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCMediaSample::AddRef() { return ++ref_count_; }

ULONG TBCMediaSample::Release() {
  // The count is kept in a local because ReturnSample may destroy this object when a decommit is
  // pending; no member may be touched after that call.
  const ULONG count = --ref_count_;
  if (count == 0) allocator_->ReturnSample(this);
  return count;
}

HRESULT TBCMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG TBCMediaSample::GetSize() { return size_; }

HRESULT TBCMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!has_time_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // Without a stop time the sample ends where it starts, plus one unit.
  *stop = has_stop_ ? stop_ : start_ + 1;
  return has_stop_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT TBCMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  has_time_ = start != nullptr;
  // A stop time counts only together with a start, so a null start discards both.
  has_stop_ = start != nullptr && stop != nullptr;
  start_ = start ? *start : 0;
  stop_ = has_stop_ ? *stop : 0;
  return S_OK;
}

HRESULT TBCMediaSample::IsSyncPoint() { return sync_point_ ? S_OK : S_FALSE; }

HRESULT TBCMediaSample::SetSyncPoint(BOOL sync_point) {
  sync_point_ = sync_point != FALSE;
  return S_OK;
}

HRESULT TBCMediaSample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT TBCMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

LONG TBCMediaSample::GetActualDataLength() { return actual_length_; }

HRESULT TBCMediaSample::SetActualDataLength(LONG length) {
  // Valid lengths run from 0 to size_ inclusive: with a size of 100, 100 is accepted while 101 and
  // -1 are refused and leave the old length in place.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_length_ = length;
  return S_OK;
}

HRESULT TBCMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // S_FALSE with a null result means no format change. Otherwise the caller gets its own deep copy
  // and must delete it.
  if (!media_type_) return S_FALSE;
  *type = CreateMediaType(media_type_.get());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  if (!type) {
    media_type_.reset();
    return S_OK;
  }
  // The copy is made before the old type is dropped, so running out of memory leaves the old type
  // in place.
  UniqueMediaType copy(CreateMediaType(type));
  if (!copy) return E_OUTOFMEMORY;
  media_type_ = std::move(copy);
  return S_OK;
}

HRESULT TBCMediaSample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }

HRESULT TBCMediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT TBCMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!has_media_time_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = media_start_;
  *stop = media_stop_;
  return S_OK;
}

HRESULT TBCMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start) {
    has_media_time_ = false;
    return S_OK;
  }
  // Tested before anything is written, so a failed call keeps the earlier media times.
  if (!stop) return E_POINTER;
  has_media_time_ = true;
  media_start_ = *start;
  media_stop_ = *stop;
  return S_OK;
}

void TBCMediaSample::ResetProperties() {
  // The length goes back to 0, not to the buffer size, so whoever fills the sample has to set it.
  // Buffer, size and reference count stay as they are.
  actual_length_ = 0;
  has_time_ = has_stop_ = has_media_time_ = false;
  start_ = stop_ = media_start_ = media_stop_ = 0;
  sync_point_ = preroll_ = discontinuity_ = false;
  media_type_.reset();
}

void TBCMediaSample::SetBuffer(BYTE* buffer, LONG size) {
  buffer_ = buffer;
  size_ = size;
}
