// TBCBaseOutputPin: an output pin that delivers samples to a downstream IMemInputPin.
//
// Allocator negotiation (at CompleteConnect): the downstream pin's requirements are read
// (GetAllocatorRequirements), its allocator is tried first (GetAllocator), then one of our own
// (InitAllocator); DecideBufferSize sets the properties and the chosen allocator is given to the
// downstream pin with NotifyAllocator. It is committed in Active() and decommitted in Inactive(),
// which wakes a streaming thread blocked in GetDeliveryBuffer (it then gets VFW_E_NOT_COMMITTED).
//
// Ownership: the pin holds references on its allocator and on the downstream IMemInputPin while
// connected. GetDeliveryBuffer hands the caller a sample with one reference, which the caller
// releases after Deliver (the downstream filter takes its own reference if it keeps the sample).
//
// Threads: GetDeliveryBuffer, Deliver, DeliverEndOfStream and DeliverNewSegment come from the
// filter's streaming thread; DeliverBeginFlush/DeliverEndFlush from the thread that flushes;
// connection and Active/Inactive from the control thread. The Deliver* calls take no lock of the
// pin: the connection does not change while the filter is active.
#pragma once

#include "tbc_base_pin.h"

class TBCBaseOutputPin : public TBCBasePin {
 public:
  TBCBaseOutputPin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
                   WStringView pin_name);
  ~TBCBaseOutputPin() override;

  // ---- Virtual methods (in addition to TBCBasePin's) --------------------------------------------
  // DecideBufferSize(alloc, request)  REQUIRED. Calls alloc->SetProperties with what the pin needs
  //                          (request holds the downstream pin's wishes, zeros when none) and
  //                          checks the actual properties. S_OK or a failure that refuses the
  //                          connection.
  // DecideAllocator(input, alloc)     optional; the negotiation above.
  // InitAllocator(alloc)    optional; default: a new TBCMemAllocator.
  // CompleteConnect(pin)    the base finds the downstream IMemInputPin (E_NOINTERFACE without one)
  //                          and calls DecideAllocator; overrides call it.
  // Active()/Inactive()     the base commits/decommits the allocator; overrides call it.
  // BreakConnect()          the base releases the allocator and the downstream IMemInputPin.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckConnect(IPin* pin) override;  // + the peer must offer IMemInputPin

  // IPin calls that only input pins take: E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  // ---- Delivery (streaming thread) --------------------------------------------------------------
  // A free buffer from the allocator; blocks until one is free unless `flags` has AM_GBF_NOWAIT.
  // VFW_E_NOT_CONNECTED without a connection, VFW_E_NOT_COMMITTED once the filter stops.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  // Hands `sample` to the downstream pin's Receive and returns its result (S_FALSE: stop sending).
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return allocator_.get(); }  // not referenced
  IMemInputPin* Downstream() const { return input_.get(); }      // not referenced

 protected:
  // Guarded by the interface lock; stable while the filter is active.
  ComPtr<IMemAllocator> allocator_;
  ComPtr<IMemInputPin> input_;
};
