/*
 * Implements a transform filter that changes samples in their own buffer where it can and copies
 * them where it cannot. While connecting, the output pin tries to give the downstream pin the
 * allocator of the input pin. Receive later compares the two allocators to decide between passing
 * the sample through and calling CopySample, then runs Transform and delivers the result.
 * DecideBufferSize sizes the output buffers for the copying case.
 */
#include "tbc_trans_in_place_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The output pin of an in-place transform: it hands downstream the allocator of the input, so a
// sample passes through without a copy.
class InPlaceOutputPin final : public TBCTransformOutputPin {
 public:
  InPlaceOutputPin(TBCTransInPlaceFilter* filter, HRESULT* hr)
      : TBCTransformOutputPin("TBCTransInPlaceOutputPin", filter, hr, WTEXT("Output")), in_place_(filter) {}

  // Offers the input's allocator first, as it stands and without DecideBufferSize, since its
  // properties were settled with the upstream side. If sharing is ruled out or the downstream pin
  // refuses, the normal negotiation follows.
  HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override {
    TBCTransformInputPin* our_input = in_place_->Input();
    IMemAllocator* upstream = our_input ? our_input->Allocator() : nullptr;
    // Sharing is ruled out only when the filter writes to the data and the upstream samples are
    // read-only; a filter that merely reads can share read-only buffers.
    const bool may_share = upstream && !(in_place_->ModifiesData() && our_input->IsReadOnly());
    if (may_share && SUCCEEDED(input->NotifyAllocator(upstream, FALSE))) {
      *allocator = upstream;
      // The caller receives a reference of its own, as it would from the base negotiation.
      upstream->AddRef();
      return S_OK;
    }
    return TBCTransformOutputPin::DecideAllocator(input, allocator);
  }

 private:
  TBCTransInPlaceFilter* const in_place_;
};

}  // namespace

TBCTransInPlaceFilter::TBCTransInPlaceFilter(std::string_view name, IUnknown* outer, REFCLSID class_id,
                                             HRESULT* /*hr*/, bool modifies_data)
    : TBCTransformFilter(name, outer, class_id), modifies_data_(modifies_data) {}

// Both pins report through the same hr. The null checks come first because a failed nothrow
// allocation runs no constructor and leaves hr at S_OK.
HRESULT TBCTransInPlaceFilter::CreatePins(std::unique_ptr<TBCTransformInputPin>* input,
                                          std::unique_ptr<TBCTransformOutputPin>* output) {
  HRESULT hr = S_OK;
  input->reset(new (std::nothrow) TBCTransformInputPin("TBCTransInPlaceInputPin", this, &hr, WTEXT("Input")));
  output->reset(new (std::nothrow) InPlaceOutputPin(this, &hr));
  if (!*input || !*output) return E_OUTOFMEMORY;
  return hr;
}

// The data stays in the same layout, so only identical input and output types are accepted.
HRESULT TBCTransInPlaceFilter::CheckTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
  if (!input || !output) return E_POINTER;
  return MediaTypesEqual(*input, *output) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers one type, the input's current one, so the output has nothing to propose until the input
// is connected.
HRESULT TBCTransInPlaceFilter::GetMediaType(int position, TBCMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  TBCTransformInputPin* input = Input();
  if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return type->Set(input->CurrentMediaType());
}

// Takes the larger of each value: a request for 1 buffer of 0 bytes, upstream buffers of 4 x 4096
// and a sample size of 8192 give 4 x 8192.
HRESULT TBCTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Buffers like the upstream ones, so that any upstream sample fits when it has to be copied.
  ALLOCATOR_PROPERTIES wanted = *request;
  TBCTransformInputPin* input = Input();
  if (input && input->Allocator()) {
    ALLOCATOR_PROPERTIES upstream{};
    if (SUCCEEDED(input->Allocator()->GetProperties(&upstream))) {
      wanted.cBuffers = std::max(wanted.cBuffers, upstream.cBuffers);
      wanted.cbBuffer = std::max(wanted.cbBuffer, upstream.cbBuffer);
    }
  }
  if (input && input->IsConnected()) {
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(input->CurrentMediaType().lSampleSize));
  }
  // Count, size and alignment are raised to at least 1, as the request may hold zeros.
  wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 1);
  wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed with other values than those asked for, so the actual size is
  // checked as well.
  return actual.cBuffers >= 1 && actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

// Makes a writable duplicate in a buffer of the output side. InitializeOutputSample supplies the
// sample; the data, its length and any type change are then copied here. On failure the ComPtr
// releases the new sample and *output is not set.
HRESULT TBCTransInPlaceFilter::CopySample(IMediaSample* input, IMediaSample** output) {
  ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(input, out.Put());
  if (FAILED(hr)) return hr;
  BYTE* source = nullptr;
  BYTE* target = nullptr;
  if (FAILED(input->GetPointer(&source)) || FAILED(out->GetPointer(&target))) return E_UNEXPECTED;
  const LONG length = input->GetActualDataLength();
  // Checked before the copy, because the input sample may hold more data than the output buffer
  // can take.
  if (length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  std::memcpy(target, source, static_cast<size_t>(length));
  out->SetActualDataLength(length);
  AM_MEDIA_TYPE* raw = nullptr;
  // S_OK means the sample carries a type change; S_FALSE means there is none. The returned type is
  // a copy that the caller must free, which UniqueMediaType does.
  if (input->GetMediaType(&raw) == S_OK) {
    UniqueMediaType changed(raw);
    out->SetMediaType(changed.get());
  }
  *output = out.Detach();
  return S_OK;
}

HRESULT TBCTransInPlaceFilter::Receive(IMediaSample* sample) {
  vg::RecursiveMutexLock lock(receive_lock_);
  HRESULT hr = input_->BaseReceive(sample);
  // S_FALSE also ends here and goes back upstream, so a sample the base does not accept is neither
  // transformed nor delivered.
  if (hr != S_OK) return hr;
  // The sample passes as it is when downstream shares our input's allocator and we may write it.
  const bool shared = output_->Allocator() == input_->Allocator();
  const bool writable = !(modifies_data_ && input_->IsReadOnly());
  ComPtr<IMediaSample> out(sample);
  // Either condition alone forces the copy: a downstream pin with another allocator needs a sample
  // from that one, and read-only data must not be changed in place.
  if (!shared || !writable) {
    hr = CopySample(sample, out.Put());
    if (FAILED(hr)) return hr;
  }
  hr = Transform(out.get());
  // S_FALSE from Transform drops this sample only; upstream gets S_OK and keeps sending.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) {
    // The filter graph is told as well, since a streaming error would otherwise be seen only by
    // the upstream caller.
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // The downstream result becomes the result of Receive, so a request to stop sending reaches the
  // upstream filter.
  return output_->Deliver(out.get());
}
