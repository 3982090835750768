/*
 * Pairs an allocator's sample with a reference on a decoded frame and offers the picture in two
 * ways. A caller either takes the frame through DecodedFrame or asks for bytes through GetPointer,
 * which has the shared writer convert the frame into the wrapped sample's memory. written_ links
 * the two: the first successful GetPointer sets it, and DecodedFrame returns null from then on. A
 * caller that wants the frame must therefore ask for it before the buffer.
 */
#include "picture_sample.h"

#include <new>

extern "C" {
#include <libavutil/frame.h>
}

namespace dshow::source {

ComPtr<PictureSample> PictureSample::Make(ComPtr<IMediaSample> buffer, const AVFrame* frame, const Shape& shape,
                                          std::shared_ptr<PictureWriter> writer) {
  AVFrame* reference = av_frame_clone(frame);
  if (!reference) return nullptr;
  auto* sample = new (std::nothrow) PictureSample(std::move(buffer), reference, shape, std::move(writer));
  // The sample's destructor frees the reference, so without a sample it has to be freed here.
  if (!sample) av_frame_free(&reference);
  return ComPtr<PictureSample>::Adopt(sample);
}

PictureSample::PictureSample(ComPtr<IMediaSample> buffer, AVFrame* frame, const Shape& shape,
                             std::shared_ptr<PictureWriter> writer)
    : buffer_(std::move(buffer)), frame_(frame), shape_(shape), writer_(std::move(writer)) {}

PictureSample::~PictureSample() {
  // av_frame_free nulls the pointer it is given, and frame_ is const, so it gets a copy.
  AVFrame* frame = frame_;
  av_frame_free(&frame);
}

HRESULT PictureSample::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // Both bases derive from IUnknown; answering it through IMediaSample each time keeps the
  // object's COM identity to one pointer.
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
  } else if (riid == IID_IDecodedFrame) {
    *object = static_cast<IDecodedFrame*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG PictureSample::AddRef() { return ++ref_count_; }

ULONG PictureSample::Release() {
  // The count is kept in a local because no member may be read after the delete.
  const ULONG count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

HRESULT PictureSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  BYTE* data = nullptr;
  HRESULT hr = buffer_->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // A failed write leaves written_ false, so a later call tries again. After a success the picture
  // isn't written again, which preserves changes made in place.
  if (!written_) {
    if (!writer_->Write(frame_, shape_.layout, shape_.width, shape_.height, data)) return E_FAIL;
    written_ = true;
  }
  *buffer = data;
  return S_OK;
}

const AVFrame* PictureSample::DecodedFrame() {
  // Once the buffer is out, whoever holds it may have changed the picture in place: the buffer is
  // the picture from then on.
  if (written_) return nullptr;
  // The frame is lent without a new reference, so it is good only while the caller holds this
  // sample. A 1920x1080 frame for a 1280x720 shape gives null.
  return writer_->ShowableAsDecoded(frame_, shape_.width, shape_.height) ? frame_ : nullptr;
}

// None of these forwards touches written_ or shape_: a media type set here doesn't change the
// layout GetPointer writes.
LONG PictureSample::GetSize() { return buffer_->GetSize(); }
HRESULT PictureSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) { return buffer_->GetTime(start, stop); }
HRESULT PictureSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) { return buffer_->SetTime(start, stop); }
HRESULT PictureSample::IsSyncPoint() { return buffer_->IsSyncPoint(); }
HRESULT PictureSample::SetSyncPoint(BOOL sync_point) { return buffer_->SetSyncPoint(sync_point); }
HRESULT PictureSample::IsPreroll() { return buffer_->IsPreroll(); }
HRESULT PictureSample::SetPreroll(BOOL preroll) { return buffer_->SetPreroll(preroll); }
LONG PictureSample::GetActualDataLength() { return buffer_->GetActualDataLength(); }
HRESULT PictureSample::SetActualDataLength(LONG length) { return buffer_->SetActualDataLength(length); }
HRESULT PictureSample::GetMediaType(AM_MEDIA_TYPE** type) { return buffer_->GetMediaType(type); }
HRESULT PictureSample::SetMediaType(AM_MEDIA_TYPE* type) { return buffer_->SetMediaType(type); }
HRESULT PictureSample::IsDiscontinuity() { return buffer_->IsDiscontinuity(); }
HRESULT PictureSample::SetDiscontinuity(BOOL discontinuity) { return buffer_->SetDiscontinuity(discontinuity); }
HRESULT PictureSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) { return buffer_->GetMediaTime(start, stop); }
HRESULT PictureSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) { return buffer_->SetMediaTime(start, stop); }

}  // namespace dshow::source
