/*
 * Feeds video samples from the base renderer to a VideoPainter, which does the drawing.
 * SetMediaType stores the parsed format and passes it to the painter; Present, reached from both
 * the paused and the running path, needs that format to judge and submit a sample. The interface
 * lock guards the stored format, while SetWindow and NativeSize go straight to the painter.
 */
#include "video_renderer.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "com_ptr.h"
#include "decoded_frame.h"

namespace dshow::video {

TVideoRenderer::TVideoRenderer(REFCLSID class_id, std::string_view name, HRESULT* hr)
    : TBCBaseRenderer(class_id, name, nullptr, hr), painter_(std::make_unique<VideoPainter>()) {}

TVideoRenderer::~TVideoRenderer() = default;

HRESULT TVideoRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return ParseVideoType(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TVideoRenderer::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const std::optional<VideoFormat> format = ParseVideoType(*type);
  // The type is parsed before anything is stored, so a refused type leaves the former format in
  // force.
  if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
  vg::RecursiveMutexLock lock(InterfaceLock());
  format_ = format;
  painter_->SetFormat(*format);
  return S_OK;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* sample) { return Present(sample); }

void TVideoRenderer::OnReceiveFirstSample(IMediaSample* sample) { Present(sample); }

HRESULT TVideoRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  // The delay is counted in nanoseconds: 8 ms is 8,000,000 ns, which moves start and stop 80,000
  // units earlier.
  const REFERENCE_TIME ahead = painter_->ShowDelay().count() / 100;  // 100 ns units
  *start -= ahead;
  *stop -= ahead;
  // In the DirectShow base classes S_FALSE means the sample waits for its start time, here the
  // shifted one; S_OK would have it drawn at once.
  return S_FALSE;
}

HRESULT TVideoRenderer::Present(IMediaSample* sample) {
  vg::RecursiveMutexLock lock(InterfaceLock());
  // Samples that cannot be shown also return S_OK, here and below, so one bad picture is not
  // reported upstream as a streaming error.
  if (!format_) return S_OK;
  if (const AVFrame* decoded = DecodedPicture(sample)) {
    painter_->SubmitDecoded(*format_, decoded);
    return S_OK;
  }
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  // A sample shorter than a whole frame is skipped: reading it as one would run past its buffer.
  const LONG length = sample->GetActualDataLength();
  if (length < 0 || size_t(length) < format_->FrameBytes()) return S_OK;
  painter_->SubmitFrame(*format_, data);
  return S_OK;
}

const AVFrame* TVideoRenderer::DecodedPicture(IMediaSample* sample) {
  ComPtr<source::IDecodedFrame> carried;
  if (FAILED(sample->QueryInterface(source::IID_IDecodedFrame, carried.PutVoid()))) return nullptr;
  // The frame pointer is borrowed. The interface reference ends on return, so the caller must use
  // the frame while it still holds the sample.
  const AVFrame* frame = carried->DecodedFrame();
  // The connection's buffer size is what the placement crops in.
  if (!frame || frame->width != format_->buffer_width || frame->height != format_->buffer_height) return nullptr;
  return frame;
}

HRESULT TVideoRenderer::SetWindow(HWND window) {
  painter_->SetWindow(window);
  if (window == 0) return S_OK;
  RECT client{};
  return GetClientRect(window, &client) ? S_OK : E_INVALIDARG;
}

void TVideoRenderer::NativeSize(LONG* width, LONG* height, LONG* aspect_x, LONG* aspect_y) {
  const std::optional<VideoFormat> format = painter_->NativeFormat();
  *width = format ? format->PictureWidth() : 0;
  *height = format ? format->PictureHeight() : 0;
  *aspect_x = format ? format->aspect_x : 0;
  *aspect_y = format ? format->aspect_y : 0;
}

}  // namespace dshow::video
