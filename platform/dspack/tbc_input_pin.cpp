/*
 * Implements the receiving end of a connection: agreeing on an allocator, then admitting or
 * refusing samples. Receive first runs CheckStreaming, which reads three flags, and then applies a
 * type carried by the sample. EndOfStream and a refused type each set a flag that blocks later
 * samples until EndFlush or Inactive clears it. BreakConnect drops the allocator, so the next
 * connection negotiates afresh.
 */
#include "tbc_input_pin.h"

#include "tbc_base_filter.h"
#include "tbc_mem_allocator.h"

TBCBaseInputPin::TBCBaseInputPin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
                                 WStringView pin_name)
    : TBCBasePin(object_name, filter, lock, pin_name, PINDIR_INPUT) {}

TBCBaseInputPin::~TBCBaseInputPin() = default;

HRESULT TBCBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return TBCBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  // Repeated calls hand out the same object, which is the upstream pin's choice once
  // NotifyAllocator has recorded one. The reference added below belongs to the caller.
  if (!allocator_) {
    const HRESULT hr = TBCMemAllocator::CreateInstance(allocator_.Put());
    if (FAILED(hr)) return hr;
  }
  *allocator = allocator_.get();
  (*allocator)->AddRef();
  return S_OK;
}

HRESULT TBCBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
  if (!allocator) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  allocator_ = ComPtr<IMemAllocator>(allocator);
  read_only_ = read_only != FALSE;
  return S_OK;
}

HRESULT TBCBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) { return E_NOTIMPL; }

HRESULT TBCBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // Flushing is tested before the stopped, end-of-stream and failed states, so a sample arriving
  // during a flush gets S_FALSE even if one of those also applies.
  if (flushing_) return S_FALSE;
  if (filter_->IsStopped()) return VFW_E_WRONG_STATE;
  if (end_of_stream_) return VFW_E_SAMPLE_REJECTED_EOS;
  if (stream_failed_) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT TBCBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  const HRESULT hr = CheckStreaming();
  // The comparison is with S_OK because S_FALSE, the flushing answer, would pass a FAILED test.
  if (hr != S_OK) return hr;

  AM_MEDIA_TYPE* raw = nullptr;
  if (sample->GetMediaType(&raw) != S_OK || !raw) return S_OK;
  UniqueMediaType changed(raw);
  if (CheckMediaType(changed.get()) != S_OK) {
    // The stream cannot go on in a format we do not take: end it and tell the graph.
    stream_failed_ = true;
    filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    return VFW_E_INVALIDMEDIATYPE;
  }
  const HRESULT set = SetMediaType(TBCMediaType(*changed));
  // Other success codes become S_OK, since ReceiveMultiple stops on anything else.
  return FAILED(set) ? set : S_OK;
}

HRESULT TBCBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    // The refused sample is not counted: if the second of three is refused, processed is 1 and its
    // result is returned.
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT TBCBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT TBCBaseInputPin::EndOfStream() {
  if (filter_->IsStopped()) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  end_of_stream_ = true;
  return S_OK;
}

HRESULT TBCBaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

HRESULT TBCBaseInputPin::EndFlush() {
  flushing_ = false;
  end_of_stream_ = false;
  stream_failed_ = false;
  return S_OK;
}

HRESULT TBCBaseInputPin::Inactive() {
  flushing_ = false;
  end_of_stream_ = false;
  stream_failed_ = false;
  if (allocator_) allocator_->Decommit();
  return S_OK;
}

HRESULT TBCBaseInputPin::BreakConnect() {
  vg::RecursiveMutexLock lock(*lock_);
  allocator_ = nullptr;
  read_only_ = false;
  return S_OK;
}
