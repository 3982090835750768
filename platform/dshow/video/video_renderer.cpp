#include "video_renderer.h"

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
  if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
  vg::RecursiveMutexLock lock(InterfaceLock());
  format_ = format;
  painter_->SetFormat(*format);
  return S_OK;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* sample) { return Present(sample); }

void TVideoRenderer::OnReceiveFirstSample(IMediaSample* sample) { Present(sample); }

HRESULT TVideoRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  const REFERENCE_TIME ahead = painter_->ShowDelay().count() / 100;  // 100 ns units
  *start -= ahead;
  *stop -= ahead;
  return S_FALSE;
}

HRESULT TVideoRenderer::Present(IMediaSample* sample) {
  vg::RecursiveMutexLock lock(InterfaceLock());
  BYTE* data = nullptr;
  if (!format_ || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  // A sample shorter than a whole frame is skipped: reading it as one would run past its buffer.
  const LONG length = sample->GetActualDataLength();
  if (length < 0 || size_t(length) < format_->FrameBytes()) return S_OK;
  painter_->SubmitFrame(*format_, data);
  return S_OK;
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
