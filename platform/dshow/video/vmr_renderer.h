// TVmrRenderer: the Video Mixing Renderers, VMR-9 (CLSID_VideoMixingRenderer9, IVMRFilterConfig9 and
// IVMRWindowlessControl9) and VMR-7 (CLSID_VideoMixingRenderer, IVMRFilterConfig and
// IVMRWindowlessControl). The two pairs of interfaces have the same methods, so one template serves
// both. Only the windowless mode paints: the windowless control is answered once SetRenderingMode
// chose it, and until then QueryInterface for it fails. One input stream; no mixing.
//
// Threads: as TVideoRenderer. The rendering mode is guarded by the interface lock; the windowless
// control calls reach only the painter, which has its own lock.
#pragma once

#include "video_renderer.h"

namespace dshow::video {

template <class Config, class Control>
class TVmrRenderer final : public TVideoRenderer, public Config, public Control {
 public:
  TVmrRenderer(REFCLSID class_id, std::string_view name, HRESULT* hr) : TVideoRenderer(class_id, name, hr) {}

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // Config
  // Mixing several streams is not offered: E_NOTIMPL.
  HRESULT SetNumberOfStreams(DWORD) override { return E_NOTIMPL; }
  HRESULT GetNumberOfStreams(DWORD*) override { return E_NOTIMPL; }
  // No rendering preferences apply to painting through X: E_NOTIMPL.
  HRESULT SetRenderingPrefs(DWORD) override { return E_NOTIMPL; }
  HRESULT GetRenderingPrefs(DWORD*) override { return E_NOTIMPL; }
  // Windowless (2) only; the windowed (1) and renderless (4) modes are not offered (E_NOTIMPL), other
  // values are E_INVALIDARG. VFW_E_WRONG_STATE once the input pin is connected.
  HRESULT SetRenderingMode(DWORD mode) override;
  HRESULT GetRenderingMode(DWORD* mode) override;

  // Control. Source rectangles are in picture pixels; a null source is the whole picture.
  HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width, LONG* aspect_height) override;
  HRESULT SetVideoPosition(const RECT* source, const RECT* destination) override;
  HRESULT GetVideoPosition(RECT* source, RECT* destination) override;
  HRESULT GetAspectRatioMode(DWORD* mode) override;
  HRESULT SetAspectRatioMode(DWORD mode) override;
  HRESULT SetVideoClippingWindow(HWND window) override;
  HRESULT RepaintVideo(HWND window, void* device_context) override;
  HRESULT SetBorderColor(COLORREF color) override;
  HRESULT GetBorderColor(COLORREF* color) override;

 private:
  bool IsWindowless();

  // The published default is the windowed mode.
  DWORD mode_ GUARDED_BY(this->interface_lock_) = VMR9Mode_Windowed;
};

using TVmr9Renderer = TVmrRenderer<IVMRFilterConfig9, IVMRWindowlessControl9>;
using TVmr7Renderer = TVmrRenderer<IVMRFilterConfig, IVMRWindowlessControl>;

}  // namespace dshow::video
