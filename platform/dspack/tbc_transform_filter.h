// TBCTransformFilter: a filter with one input pin "Input" and one output pin "Output" that turns
// each received sample into an output sample (TBCTransformInputPin / TBCTransformOutputPin).
//
// Connection: the input accepts what CheckInputType accepts; the output is connected only after
// the input, and proposes the types of GetMediaType, each checked with CheckTransform(input type,
// output type). Receive: a sample arrives on the input (streaming thread), an output buffer is
// taken from the output pin's allocator (InitializeOutputSample copies times and flags), Transform
// fills it, and it is delivered downstream. S_FALSE from Transform drops the sample.
// EndOfStream, BeginFlush, EndFlush and NewSegment pass downstream.
//
// Ownership: the filter owns both pins (made on first request). Samples: the input sample belongs
// to upstream (we borrow it during Receive); the output sample is ours until delivered.
//
// Threads and locks:
//   - interface lock (the filter's): control calls and connection.
//   - receive lock (ReceiveLock()): held by the streaming thread for the whole of Receive,
//     EndOfStream and NewSegment, and by Stop after the pins are inactive (their allocators
//     decommitted, so a streaming thread blocked in GetDeliveryBuffer has returned): StopStreaming
//     then runs with no sample in flight. Order: interface lock, then receive lock. The graph stops
//     the downstream filters first, so a streaming thread inside Deliver returns.
#pragma once

#include <memory>
#include <mutex>

#include "tbc_base_filter.h"
#include "tbc_input_pin.h"
#include "tbc_output_pin.h"
#include "tbc_pos_pass_thru.h"

class TBCTransformFilter;

class TBCTransformInputPin : public TBCBaseInputPin {
 public:
  TBCTransformInputPin(std::string_view object_name, TBCTransformFilter* filter, HRESULT* hr,
                       WStringView pin_name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;  // CheckInputType
  HRESULT SetMediaType(const TBCMediaType& type) override;     // + filter SetMediaType(INPUT)
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT BreakConnect() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT BaseReceive(IMediaSample* sample) { return TBCBaseInputPin::Receive(sample); }

 protected:
  TBCTransformFilter* const transform_;
};

class TBCTransformOutputPin : public TBCBaseOutputPin {
 public:
  TBCTransformOutputPin(std::string_view object_name, TBCTransformFilter* filter, HRESULT* hr,
                        WStringView pin_name);
  ~TBCTransformOutputPin() override;

  // Answers IMediaSeeking (passed upstream through the input pin) besides IPin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;  // CheckTransform(input, type)
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT SetMediaType(const TBCMediaType& type) override;     // + filter SetMediaType(OUTPUT)
  HRESULT CheckConnect(IPin* pin) override;                    // VFW_E_NOT_CONNECTED before input
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 protected:
  TBCTransformFilter* const transform_;
  std::unique_ptr<TBCPosPassThru> seeking_ GUARDED_BY(*lock_);  // made on first request
};

class TBCTransformFilter : public TBCBaseFilter {
 public:
  TBCTransformFilter(std::string_view name, IUnknown* outer, REFCLSID class_id);
  ~TBCTransformFilter() override;

  // ---- Virtual methods -------------------------------------------------------------------------
  // CheckInputType(type)            REQUIRED. S_OK accepts the input type; anything else refuses.
  // CheckTransform(in, out)         REQUIRED. S_OK when `in` can become `out`.
  // GetMediaType(n, type)           REQUIRED. Output type n (the input is connected); S_OK, or
  //                                 VFW_S_NO_MORE_ITEMS past the last.
  // DecideBufferSize(alloc, req)    REQUIRED. Sets the output allocator's properties.
  // Transform(in, out)              REQUIRED by Receive. Fills `out` from `in`; S_OK delivers,
  //                                 S_FALSE drops. The default answers E_UNEXPECTED (in-place
  //                                 filters replace Receive and never call it).
  // SetMediaType(dir, type)         optional; a pin's type was set; default S_OK.
  // CheckConnect(dir, pin)          optional; default S_OK.
  // CompleteConnect(dir, pin)       optional; default S_OK.
  // BreakConnect(dir)               optional; default S_OK.
  // StartStreaming()/StopStreaming() optional; the filter leaves/enters Stopped; default S_OK.
  // Receive(sample)                 optional; the cycle above (streaming thread, receive lock).
  // EndOfStream()                   optional; default passes it downstream.
  // BeginFlush()/EndFlush()         optional; default pass them downstream.
  // NewSegment(start, stop, rate)   optional; default passes it downstream.
  // InitializeOutputSample(in, out) optional; gets an output buffer and copies times, media
  //                                 times, sync point, preroll and discontinuity.
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) = 0;
  virtual HRESULT GetMediaType(int position, TBCMediaType* type) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output);
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receive_pin);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  virtual HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output);

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  int GetPinCount() override;                 // 2
  TBCBasePin* GetPin(int n) override;         // 0: "Input", 1: "Output"

  vg::RecursiveMutex& ReceiveLock() RETURN_CAPABILITY(receive_lock_) { return receive_lock_; }
  TBCTransformInputPin* Input();    // made on first request (both pins are made together)
  TBCTransformOutputPin* Output();

 protected:
  // Makes both pins; false when they cannot be made. Under the interface lock.
  bool MakePinsLocked() REQUIRES(interface_lock_);
  // Hook for derived classes that use their own pin classes: the default makes the standard pins.
  virtual HRESULT CreatePins(std::unique_ptr<TBCTransformInputPin>* input,
                             std::unique_ptr<TBCTransformOutputPin>* output);

  // Held while a sample goes through the filter; Stop takes it inside the interface lock, to wait for
  // a sample in flight.
  vg::RecursiveMutex receive_lock_ ACQUIRED_AFTER(interface_lock_);
  // Made under the interface lock by the first GetPin and kept for the filter's life: the streaming
  // calls, which come only once the pins are connected, read them without the lock.
  std::unique_ptr<TBCTransformInputPin> input_;
  std::unique_ptr<TBCTransformOutputPin> output_;
  bool streaming_ GUARDED_BY(interface_lock_) = false;  // StartStreaming succeeded
};
