/*
 * Feeds a filter graph with frames a test hands over. Make builds the filter, whose constructor
 * stores the offered media type and creates one pin; the pin points back to the filter and reads
 * that type whenever it checks or offers one. Deliver takes a buffer from the pin's allocator,
 * copies the frame in, stamps it and passes it downstream on the calling thread. Buffers come only
 * after the pin is connected and the graph paused or running.
 */
#include "frame_source.h"

#include <cstring>

namespace vgtest::video {

// Room for the largest frame the tests send (1920 x 1080 RGB32).
constexpr LONG kBufferBytes = 1920 * 1080 * 4;

class FrameSource::Pin final : public TBCBaseOutputPin {
 public:
  explicit Pin(FrameSource* source)
      : TBCBaseOutputPin("FrameSource pin", source, &source->InterfaceLock(), u"Out"), source_(source) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    return type && type->majortype == source_->type_.majortype && type->subtype == source_->type_.subtype
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, TBCMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = source_->type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // The other side's wishes are only ever raised: a request for 1 buffer becomes 2, a request
    // for 5 stays 5.
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max(request->cbBuffer, kBufferBytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // Deliver copies a whole frame into one buffer, so an allocator granting less than
    // kBufferBytes fails the connection.
    return actual.cbBuffer >= kBufferBytes ? S_OK : E_FAIL;
  }

 private:
  FrameSource* const source_;
};

FrameSource::FrameSource(const AM_MEDIA_TYPE& type)
    : TBCBaseFilter("FrameSource", nullptr, GUID_NULL), type_(type), pin_(std::make_unique<Pin>(this)) {}

FrameSource::~FrameSource() = default;

// `*source` carries no reference of its own; it is valid only while someone holds the filter.
ComPtr<IBaseFilter> FrameSource::Make(const AM_MEDIA_TYPE& type, FrameSource** source) {
  *source = new FrameSource(type);
  return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(*source));
}

TBCBasePin* FrameSource::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

IPin* FrameSource::output() { return pin_.get(); }

HRESULT FrameSource::Deliver(const std::vector<uint8_t>& frame, REFERENCE_TIME start, REFERENCE_TIME stop,
                             const AM_MEDIA_TYPE* new_type) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = pin_->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memcpy(data, frame.data(), frame.size());
  sample->SetActualDataLength(LONG(frame.size()));
  if (start >= 0) {
    sample->SetTime(&start, &stop);
  } else {
    // Samples are reused from the allocator, so times left by an earlier frame are cleared.
    sample->SetTime(nullptr, nullptr);
  }
  if (new_type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(new_type));
  return pin_->Deliver(sample.get());
}

HRESULT FrameSource::DeliverEndOfStream() { return pin_->DeliverEndOfStream(); }

}  // namespace vgtest::video
