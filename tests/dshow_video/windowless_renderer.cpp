/*
 * Drives three kinds of video renderer filter through one interface, painting into a window that
 * the caller supplies. Create makes the filter, fetches the control interface of its kind and then
 * sets the aspect ratio mode and destination. It keeps that interface in one of three pointers,
 * and the later calls pick their target by testing the EVR pointer, then the VMR-9 one, and
 * otherwise use the VMR-7 one unchecked. They therefore rely on Create having succeeded.
 */
#include "windowless_renderer.h"

namespace vgtest::video {
namespace {

// Serves both VMR generations, whose interfaces differ in type but have the same method names. The
// mode is set before the control interface is requested, because a VMR offers windowless control
// only once it is in that mode. A null result means that one of these steps failed.
template <class Config, class Control>
ComPtr<Control> SetUpVmr(IBaseFilter* filter, HWND window) {
  ComPtr<Config> config = ComPtr<IBaseFilter>(filter).As<Config>();
  if (!config || config->SetRenderingMode(VMR9Mode_Windowless) != S_OK) return nullptr;
  ComPtr<Control> control = ComPtr<IBaseFilter>(filter).As<Control>();
  if (control) control->SetVideoClippingWindow(window);
  return control;
}

}  // namespace

const char* NameOf(RendererKind kind) {
  switch (kind) {
    case RendererKind::kEvr:
      return "EVR";
    case RendererKind::kVmr9:
      return "VMR-9";
    case RendererKind::kVmr7:
      return "VMR-7";
  }
  return "?";
}

const CLSID& ClassOf(RendererKind kind) {
  switch (kind) {
    case RendererKind::kEvr:
      return CLSID_EnhancedVideoRenderer;
    case RendererKind::kVmr9:
      return CLSID_VideoMixingRenderer9;
    case RendererKind::kVmr7:
      return CLSID_VideoMixingRenderer;
  }
  return GUID_NULL;
}

std::optional<WindowlessRenderer> WindowlessRenderer::Create(RendererKind kind, HWND window, const RECT& destination,
                                                             HRESULT* created) {
  WindowlessRenderer renderer;
  renderer.kind_ = kind;
  const HRESULT hr =
      CoCreateInstance(ClassOf(kind), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.filter_.PutVoid());
  // Reports only whether the filter object could be made. An empty return with S_OK here means
  // that the filter exists but its setup failed, a difference CreateFirstAvailable depends on.
  if (created) *created = hr;
  if (hr != S_OK) return std::nullopt;
  switch (kind) {
    case RendererKind::kEvr: {
      // The EVR hands out its display control as a service, so it is reached through IMFGetService
      // and not by querying the filter directly.
      ComPtr<IMFGetService> service = renderer.filter_.As<IMFGetService>();
      if (!service ||
          service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, renderer.evr_.PutVoid()) != S_OK)
        return std::nullopt;
      renderer.evr_->SetVideoWindow(window);
      break;
    }
    case RendererKind::kVmr9:
      renderer.vmr9_ = SetUpVmr<IVMRFilterConfig9, IVMRWindowlessControl9>(renderer.filter(), window);
      if (!renderer.vmr9_) return std::nullopt;
      break;
    case RendererKind::kVmr7:
      renderer.vmr7_ = SetUpVmr<IVMRFilterConfig, IVMRWindowlessControl>(renderer.filter(), window);
      if (!renderer.vmr7_) return std::nullopt;
      break;
  }
  // Both calls dispatch on the control pointers, so they must come after the switch has filled one
  // in.
  if (renderer.SetAspectRatioMode(1) != S_OK || renderer.SetDestination(destination) != S_OK) return std::nullopt;
  return renderer;
}

std::optional<WindowlessRenderer> WindowlessRenderer::CreateFirstAvailable(HWND window, const RECT& destination) {
  for (RendererKind kind : {RendererKind::kEvr, RendererKind::kVmr9, RendererKind::kVmr7}) {
    HRESULT created = S_OK;
    std::optional<WindowlessRenderer> renderer = Create(kind, window, destination, &created);
    // Moves on to the next kind only when the filter could not be created. If it was created but
    // its setup failed, the empty result is returned at once, so a later kind does not hide the
    // failure.
    if (created == S_OK) return renderer;
  }
  return std::nullopt;
}

ComPtr<IPin> WindowlessRenderer::input() const {
  ComPtr<IPin> pin;
  filter_->FindPin(u"In", pin.Put());
  return pin;
}

HRESULT WindowlessRenderer::SetDestination(const RECT& destination) {
  // The EVR takes its source rectangle as fractions of the picture, so 0 to 1 each way covers all
  // of it at any frame size. The VMR calls are passed no source rectangle.
  const MFVideoNormalizedRect whole{0, 0, 1, 1};
  if (evr_) return evr_->SetVideoPosition(&whole, &destination);
  if (vmr9_) return vmr9_->SetVideoPosition(nullptr, &destination);
  return vmr7_->SetVideoPosition(nullptr, &destination);
}

HRESULT WindowlessRenderer::SetAspectRatioMode(DWORD mode) {
  if (evr_) return evr_->SetAspectRatioMode(mode);
  if (vmr9_) return vmr9_->SetAspectRatioMode(mode);
  return vmr7_->SetAspectRatioMode(mode);
}

HRESULT WindowlessRenderer::Repaint() {
  if (evr_) return evr_->RepaintVideo();
  if (vmr9_) return vmr9_->RepaintVideo(0, nullptr);
  return vmr7_->RepaintVideo(0, nullptr);
}

HRESULT WindowlessRenderer::NativeSize(LONG* width, LONG* height, LONG* aspect_x, LONG* aspect_y) {
  if (evr_) {
    // The EVR answers in two SIZE structures, which are unpacked into the four values that the VMR
    // calls fill directly. They start at zero and are copied out before the result is known, so
    // callers should check the HRESULT before using them.
    SIZE video{}, aspect{};
    const HRESULT hr = evr_->GetNativeVideoSize(&video, &aspect);
    *width = video.cx, *height = video.cy, *aspect_x = aspect.cx, *aspect_y = aspect.cy;
    return hr;
  }
  if (vmr9_) return vmr9_->GetNativeVideoSize(width, height, aspect_x, aspect_y);
  return vmr7_->GetNativeVideoSize(width, height, aspect_x, aspect_y);
}

}  // namespace vgtest::video
