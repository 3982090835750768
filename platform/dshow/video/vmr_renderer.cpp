/*
 * Answers the configuration and windowless control calls of both Video Mixing Renderers, and
 * registers their two classes for creation. The rendering mode gates the rest: a client first
 * chooses windowless on an unconnected renderer, then can query the control interface, whose calls
 * are checked here and passed to the painter. The painter holds the positions, aspect setting and
 * border colour, so this code keeps no state but the mode. One template body serves both
 * generations of interfaces.
 */
#include "vmr_renderer.h"

#include "class_registration.h"

namespace dshow::video {

// The windowed, windowless and renderless modes have the same values in both interfaces.
static_assert(VMRMode_Windowed == VMR9Mode_Windowed && VMRMode_Windowless == VMR9Mode_Windowless &&
              VMRMode_Renderless == VMR9Mode_Renderless);
// The template body uses the VMR9 constants for both classes. If these values differed, a VMR-7
// client would have its modes misread without any error.
static_assert(VMR_ARMODE_NONE == VMR9ARMode_None && VMR_ARMODE_LETTER_BOX == VMR9ARMode_LetterBox);

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // The cast picks one base: the class inherits from several COM interfaces, and the pointer
  // handed out must be the one laid out for the interface asked for.
  if (riid == Config::kIid) return GetInterface(static_cast<Config*>(this), object);
  if (riid == Control::kIid) {
    if (!object) return E_POINTER;
    // The mode is looked up at query time, so a query that failed before SetRenderingMode succeeds
    // after it. The output is nulled on refusal, as COM expects.
    if (!IsWindowless()) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(static_cast<Control*>(this), object);
  }
  return TVideoRenderer::NonDelegatingQueryInterface(riid, object);
}

template <class Config, class Control>
bool TVmrRenderer<Config, Control>::IsWindowless() {
  vg::RecursiveMutexLock lock(InterfaceLock());
  return mode_ == VMR9Mode_Windowless;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::SetRenderingMode(DWORD mode) {
  // The order of the checks decides the error. Mode 3 is E_INVALIDARG at any time; mode 1 is
  // VFW_E_WRONG_STATE while connected and E_NOTIMPL otherwise.
  if (mode != VMR9Mode_Windowed && mode != VMR9Mode_Windowless && mode != VMR9Mode_Renderless) return E_INVALIDARG;
  vg::RecursiveMutexLock lock(InterfaceLock());
  TBCRendererInputPin* pin = InputPin();
  if (pin && pin->IsConnected()) return VFW_E_WRONG_STATE;
  if (mode != VMR9Mode_Windowless) return E_NOTIMPL;
  // Only the windowless value gets this far, so once chosen it stays: asking for another mode
  // fails and leaves it unchanged.
  mode_ = mode;
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::GetRenderingMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  vg::RecursiveMutexLock lock(InterfaceLock());
  *mode = mode_;
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width,
                                                          LONG* aspect_height) {
  if (!width || !height) return E_POINTER;
  // The aspect outputs are optional but NativeSize writes through all four pointers, so the aspect
  // goes to locals first.
  LONG aspect_x = 0, aspect_y = 0;
  NativeSize(width, height, &aspect_x, &aspect_y);
  if (aspect_width) *aspect_width = aspect_x;
  if (aspect_height) *aspect_height = aspect_y;
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::SetVideoPosition(const RECT* source, const RECT* destination) {
  if (!source && !destination) return E_POINTER;
  // The right and bottom edges are exclusive, so a source must cover at least one pixel: {0, 0, 0,
  // 480} is refused. The upper bounds are not compared with the picture size here.
  if (source && (source->left < 0 || source->top < 0 || source->right <= source->left ||
                 source->bottom <= source->top))
    return E_INVALIDARG;
  SourceRect old_source;
  RECT old_destination;
  // The current position is read first because a null destination keeps the one in force, whereas
  // a null source resets to the whole picture.
  painter().GetPosition(&old_source, &old_destination);
  const SourceRect new_source =
      source ? SourceRect{double(source->left), double(source->top), double(source->right), double(source->bottom), true}
             : SourceRect::WholePicture();
  // A destination of no size is taken as given: it paints nothing until the next position.
  painter().SetPosition(new_source, destination ? *destination : old_destination);
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::GetVideoPosition(RECT* source, RECT* destination) {
  if (!source && !destination) return E_POINTER;
  SourceRect current;
  RECT current_destination;
  painter().GetPosition(&current, &current_destination);
  if (destination) *destination = current_destination;
  if (source) {
    LONG width = 0, height = 0, aspect_x = 0, aspect_y = 0;
    NativeSize(&width, &height, &aspect_x, &aspect_y);
    // A source not held in pixels is held as fractions of the picture, so it is scaled by the
    // native size: a right edge of 0.5 in a picture 720 wide is reported as 360. Before a type is
    // known the size is zero, and such a source comes out as all zeros.
    const double sx = current.in_pixels ? 1.0 : width;
    const double sy = current.in_pixels ? 1.0 : height;
    *source = {LONG(current.left * sx), LONG(current.top * sy), LONG(current.right * sx), LONG(current.bottom * sy)};
  }
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::GetAspectRatioMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  *mode = painter().keep_aspect() ? VMR9ARMode_LetterBox : VMR9ARMode_None;
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::SetAspectRatioMode(DWORD mode) {
  // Just the two modes that the painter's single keep-aspect flag can express are accepted.
  if (mode != VMR9ARMode_None && mode != VMR9ARMode_LetterBox) return E_INVALIDARG;
  painter().SetKeepAspect(mode == VMR9ARMode_LetterBox);
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::SetVideoClippingWindow(HWND window) {
  return SetWindow(window);
}

// The window and device context name where to paint on Windows; here the picture always goes to
// the clipping window.
template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::RepaintVideo(HWND, void*) {
  painter().Repaint();
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::SetBorderColor(COLORREF color) {
  painter().SetBorderColor(color);
  return S_OK;
}

template <class Config, class Control>
HRESULT TVmrRenderer<Config, Control>::GetBorderColor(COLORREF* color) {
  if (!color) return E_POINTER;
  *color = painter().border_color();
  return S_OK;
}

// The member bodies are in this source file, so both variants are instantiated here for other
// files to link against.
template class TVmrRenderer<IVMRFilterConfig9, IVMRWindowlessControl9>;
template class TVmrRenderer<IVMRFilterConfig, IVMRWindowlessControl>;

namespace {

HRESULT CreateVmr9(IUnknown* outer, REFIID riid, void** object) {
  // The lambda only constructs. Create deals with exceptions, a failed result and the first
  // reference.
  return TVideoRenderer::Create(outer, riid, object, [](HRESULT* hr) {
    return new TVmr9Renderer(CLSID_VideoMixingRenderer9, "Video Mixing Renderer 9", hr);
  });
}

HRESULT CreateVmr7(IUnknown* outer, REFIID riid, void** object) {
  return TVideoRenderer::Create(outer, riid, object, [](HRESULT* hr) {
    return new TVmr7Renderer(CLSID_VideoMixingRenderer, "Video Mixing Renderer", hr);
  });
}

// Registration runs during static initialization. The comma operator calls both functions in turn
// and ends in true, which merely gives the constant a value.
const bool registered = (RegisterComClass(CLSID_VideoMixingRenderer9, &CreateVmr9),
                         RegisterComClass(CLSID_VideoMixingRenderer, &CreateVmr7), true);

}  // namespace

}  // namespace dshow::video
