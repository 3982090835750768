// TBCBaseInputPin: an input pin that receives samples through IMemInputPin.
//
// Receive(sample) here does the checks every input pin needs and is called first by the derived
// pin's Receive: VFW_E_NOT_CONNECTED when unconnected, S_FALSE while flushing, VFW_E_WRONG_STATE
// while the filter is stopped, VFW_E_SAMPLE_REJECTED_EOS after EndOfStream. A sample that carries a
// media type announces a format change: the type goes to CheckMediaType; a refusal ends the stream
// (EC_ERRORABORT to the graph, VFW_E_INVALIDMEDIATYPE returned, later samples rejected until the
// next flush or stop); an accepted type reaches SetMediaType before the sample is handled.
//
// Allocator: GetAllocator offers a TBCMemAllocator made on first request; NotifyAllocator records
// the allocator the upstream output pin chose (a reference is held until disconnection).
//
// Threads: Receive, ReceiveMultiple, EndOfStream and NewSegment come from the upstream streaming
// thread; BeginFlush/EndFlush from the thread that flushes (a seek or the graph); the rest from the
// control thread. flushing_ and end_of_stream_ are atomics set by those threads and read by the
// streaming thread; derived pins that need more take the filter's locks.
#pragma once

#include <atomic>

#include "tbc_base_pin.h"

class TBCBaseInputPin : public TBCBasePin, public IMemInputPin {
 public:
  TBCBaseInputPin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
                  WStringView pin_name);
  ~TBCBaseInputPin() override;

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IMemInputPin

  // ---- Virtual methods (in addition to TBCBasePin's) --------------------------------------------
  // Receive(sample)       optional; derived pins call this base first and stop on anything but
  //                       S_OK. Default: the checks above; returns S_OK.
  // EndOfStream()         optional; default: marks the end of the stream (VFW_E_WRONG_STATE when
  //                       stopped, S_FALSE while flushing).
  // BeginFlush()          optional; default: sets flushing (later Receive calls answer S_FALSE).
  // EndFlush()            optional; default: clears flushing and the end-of-stream mark.
  // Inactive()            the base clears flushing, end of stream and the error mark, and
  //                       decommits its allocator; overrides call it.
  // GetAllocatorRequirements: optional; default E_NOTIMPL (no requirement).
  // ReceiveCanBlock:      optional; default S_OK (the receiving filter may wait).

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;
  // IPin streaming calls
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  HRESULT Inactive() override;
  HRESULT BreakConnect() override;

  bool IsFlushing() const { return flushing_; }
  bool IsReadOnly() const { return read_only_; }
  IMemAllocator* Allocator() const { return allocator_.get(); }  // not referenced

 protected:
  // The streaming-state checks of Receive without the media-type handling.
  HRESULT CheckStreaming();

  // Guarded by the interface lock.
  ComPtr<IMemAllocator> allocator_;
  bool read_only_ = false;

  std::atomic<bool> flushing_{false};       // set by BeginFlush, cleared by EndFlush/Inactive
  std::atomic<bool> end_of_stream_{false};  // set by EndOfStream, cleared by EndFlush/Inactive
  std::atomic<bool> stream_failed_{false};  // a refused in-band type; cleared by EndFlush/Inactive
};
