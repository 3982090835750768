/*
 * Connects an output pin to a downstream IMemInputPin and passes samples and stream events to it.
 * CompleteConnect settles on an allocator through DecideAllocator and stores it with the input
 * interface; both then serve the streaming calls until BreakConnect drops them. Active has to
 * commit the allocator before GetDeliveryBuffer can hand out buffers, and Inactive decommits it.
 * Samples travel through the stored IMemInputPin, whereas end of stream, flushes and segments go
 * to the connected IPin.
 */
#include "tbc_output_pin.h"

#include "tbc_base_filter.h"
#include "tbc_mem_allocator.h"

TBCBaseOutputPin::TBCBaseOutputPin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
                                   WStringView pin_name)
    : TBCBasePin(object_name, filter, lock, pin_name, PINDIR_OUTPUT) {}

TBCBaseOutputPin::~TBCBaseOutputPin() = default;

HRESULT TBCBaseOutputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = TBCBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  ComPtr<IMemInputPin> input;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) return E_NOINTERFACE;
  return S_OK;
}

// The members are set only after the negotiation has succeeded, so a failed attempt leaves
// allocator_ and input_ as they were.
HRESULT TBCBaseOutputPin::CompleteConnect(IPin* receive_pin) {
  ComPtr<IMemInputPin> input;
  if (FAILED(receive_pin->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) return E_NOINTERFACE;
  ComPtr<IMemAllocator> allocator;
  const HRESULT hr = DecideAllocator(input.get(), allocator.Put());
  if (FAILED(hr)) return hr;
  input_ = input;
  allocator_ = allocator;
  return S_OK;
}

HRESULT TBCBaseOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  ALLOCATOR_PROPERTIES wishes{};
  // The result is ignored because a pin may have no requirements; wishes then keeps its zeros,
  // apart from the alignment, which is raised to 1.
  input->GetAllocatorRequirements(&wishes);
  if (wishes.cbAlign == 0) wishes.cbAlign = 1;

  // The downstream pin's allocator first, then one of ours.
  ComPtr<IMemAllocator> candidate;
  HRESULT hr = input->GetAllocator(candidate.Put());
  if (SUCCEEDED(hr) && candidate) {
    // Each attempt works on its own copy, since DecideBufferSize may change the request and the
    // second attempt must start from the original wishes.
    ALLOCATOR_PROPERTIES request = wishes;
    hr = DecideBufferSize(candidate.get(), &request);
    // FALSE tells the downstream pin that the samples are not read-only.
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(candidate.get(), FALSE);
    if (SUCCEEDED(hr)) {
      *allocator = candidate.Detach();
      return S_OK;
    }
  }
  // Reached when the downstream pin offers no allocator, or when its allocator is refused by
  // DecideBufferSize or NotifyAllocator.
  hr = InitAllocator(candidate.Put());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = wishes;
  hr = DecideBufferSize(candidate.get(), &request);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(candidate.get(), FALSE);
  if (FAILED(hr)) return hr;
  *allocator = candidate.Detach();
  return S_OK;
}

HRESULT TBCBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return TBCMemAllocator::CreateInstance(allocator); }

HRESULT TBCBaseOutputPin::BreakConnect() {
  // Decommit comes before the reference is dropped, so that a thread waiting in GetBuffer is
  // released.
  if (allocator_) allocator_->Decommit();
  allocator_ = nullptr;
  input_ = nullptr;
  return S_OK;
}

HRESULT TBCBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

// Without an allocator there is nothing to stop, so this succeeds where Active fails.
HRESULT TBCBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

HRESULT TBCBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT TBCBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                            DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!allocator_) return VFW_E_NOT_CONNECTED;
  return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT TBCBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT TBCBaseOutputPin::DeliverEndOfStream() {
  IPin* peer = GetConnected();
  return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = GetConnected();
  return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverEndFlush() {
  IPin* peer = GetConnected();
  return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The pin's own NewSegment runs first, even when no peer is there to receive the segment.
  NewSegment(start, stop, rate);
  IPin* peer = GetConnected();
  return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}
