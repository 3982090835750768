// TBCMediaSample: one buffer of a TBCMemAllocator with the sample's properties: start and stop
// times, media times, a media type announcing a format change, discontinuity, sync point, preroll
// and the actual data length.
//
// Ownership: the allocator owns the sample object and its buffer. A sample handed out by GetBuffer
// has one reference; when the last reference goes, the sample returns to its allocator's free list
// (its properties are reset) instead of being deleted. While out, a sample holds a reference on its
// allocator, so the allocator outlives every sample in use.
//
// Threads: one owner at a time (the thread that holds the sample): properties are not locked. The
// reference count is atomic, so the last Release may come from any thread.
#pragma once

#include <atomic>

#include "dshow.h"
#include "tbc_media_type.h"

class TBCMemAllocator;

class TBCMediaSample final : public IMediaSample {
 public:
  TBCMediaSample(TBCMemAllocator* allocator, BYTE* buffer, LONG size);
  ~TBCMediaSample();

  // IUnknown: answers IUnknown and IMediaSample.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;  // at 0: back to the allocator

  // IMediaSample
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;  // null start: no times
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync_point) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;  // VFW_E_BUFFER_OVERFLOW beyond the size
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;  // null clears it
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  // For the allocator.
  void ResetProperties();
  void SetBuffer(BYTE* buffer, LONG size);

 private:
  TBCMemAllocator* const allocator_;
  std::atomic<ULONG> ref_count_{0};

  BYTE* buffer_;
  LONG size_;
  LONG actual_length_ = 0;
  bool has_time_ = false;
  bool has_stop_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool has_media_time_ = false;
  LONGLONG media_start_ = 0;
  LONGLONG media_stop_ = 0;
  bool sync_point_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  UniqueMediaType media_type_;  // set when the sample announces a format change
};
