// A video renderer of libdshow made through COM and set up windowless in a window, the way the
// add-on does it: the EVR through its display control, a VMR through its configuration and
// windowless control. Tests drive all three through this one face.
#pragma once

#include <optional>

#include "com_ptr.h"
#include "dshow.h"

namespace vgtest::video {

enum class RendererKind { kEvr, kVmr9, kVmr7 };
const char* NameOf(RendererKind kind);
const CLSID& ClassOf(RendererKind kind);

class WindowlessRenderer {
 public:
  // Creates the renderer (CoCreateInstance) and sets it up windowless in `window`, preserving the
  // aspect ratio, painting the whole picture into `destination`. Nothing when the class cannot be
  // created; *created receives the HRESULT of CoCreateInstance when asked.
  static std::optional<WindowlessRenderer> Create(RendererKind kind, HWND window, const RECT& destination,
                                                  HRESULT* created = nullptr);
  // The first of EVR, VMR-9 and VMR-7 that can be created.
  static std::optional<WindowlessRenderer> CreateFirstAvailable(HWND window, const RECT& destination);

  RendererKind kind() const { return kind_; }
  IBaseFilter* filter() const { return filter_.get(); }
  ComPtr<IPin> input() const;

  HRESULT SetDestination(const RECT& destination);
  HRESULT SetAspectRatioMode(DWORD mode);
  HRESULT Repaint();
  HRESULT NativeSize(LONG* width, LONG* height, LONG* aspect_x, LONG* aspect_y);

 private:
  RendererKind kind_ = RendererKind::kEvr;
  ComPtr<IBaseFilter> filter_;
  ComPtr<IMFVideoDisplayControl> evr_;
  ComPtr<IVMRWindowlessControl9> vmr9_;
  ComPtr<IVMRWindowlessControl> vmr7_;
};

}  // namespace vgtest::video
