/*
 * Adds an IMFVideoDisplayControl to the shared video renderer. A client queries the filter for
 * IMFGetService, asks GetService for the control, then sets position, aspect mode and window
 * through it. The control keeps no settings of its own: calls go on to the renderer or its
 * painter, so controls obtained separately see the same state. Each holds a reference on the
 * filter. Creation by CLSID goes through a function registered during static initialisation.
 */
#include "evr_renderer.h"

#include "class_registration.h"
#include "com_ptr.h"

namespace dshow::video {
namespace {

inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MakeHr(0xC00D36BA);

bool IsFraction(float value) { return value >= 0.0f && value <= 1.0f; }

// Edges are fractions of the picture and must enclose an area: left 0.25 with right 0.75 passes,
// left 0.5 with right 0.5 is refused. A NaN edge fails the comparisons in IsFraction, so it is
// refused too.
bool IsValidSource(const MFVideoNormalizedRect& source) {
  return IsFraction(source.left) && IsFraction(source.top) && IsFraction(source.right) &&
         IsFraction(source.bottom) && source.left < source.right && source.top < source.bottom;
}

}  // namespace

class TEvrRenderer::DisplayControl final : public TBCUnknown, public IMFVideoDisplayControl {
 public:
  explicit DisplayControl(TEvrRenderer* renderer)
      : TBCUnknown("EVR display control", nullptr),
        renderer_(renderer),
        keep_alive_(static_cast<IBaseFilter*>(renderer)) {}

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMFVideoDisplayControl) return GetInterface(static_cast<IMFVideoDisplayControl*>(this), object);
    return TBCUnknown::NonDelegatingQueryInterface(riid, object);
  }

  // Either size may be left out, but not both; locals take the results, so NativeSize is never
  // handed a null pointer.
  HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspect_ratio) override {
    if (!video && !aspect_ratio) return E_POINTER;
    SIZE size{}, aspect{};
    renderer_->NativeSize(&size.cx, &size.cy, &aspect.cx, &aspect.cy);
    if (video) *video = size;
    if (aspect_ratio) *aspect_ratio = aspect;
    return S_OK;
  }
  // No size is better or worse for the scaler than another.
  HRESULT GetIdealVideoSize(SIZE*, SIZE*) override { return E_NOTIMPL; }

  // A null argument leaves that half of the position as it was, which is why the old position is
  // read first: SetPosition takes both halves together. A refused source returns before the
  // painter is touched.
  HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) override {
    if (!source && !destination) return E_POINTER;
    if (source && !IsValidSource(*source)) return E_INVALIDARG;
    SourceRect old_source;
    RECT old_destination;
    renderer_->painter().GetPosition(&old_source, &old_destination);
    const SourceRect new_source =
        source ? SourceRect{source->left, source->top, source->right, source->bottom, false} : old_source;
    // A destination of no size is taken as given: it paints nothing until the next position.
    renderer_->painter().SetPosition(new_source, destination ? *destination : old_destination);
    return S_OK;
  }
  HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) override {
    if (!source || !destination) return E_POINTER;
    SourceRect current;
    renderer_->painter().GetPosition(&current, destination);
    *source = {float(current.left), float(current.top), float(current.right), float(current.bottom)};
    return S_OK;
  }

  // The painter is told only whether to keep the aspect, so just these two modes are taken; a
  // value combining them with other bits is refused, not partly applied.
  HRESULT SetAspectRatioMode(DWORD mode) override {
    if (mode != MFVideoARMode_None && mode != MFVideoARMode_PreservePicture) return E_INVALIDARG;
    renderer_->painter().SetKeepAspect(mode == MFVideoARMode_PreservePicture);
    return S_OK;
  }
  HRESULT GetAspectRatioMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = renderer_->painter().keep_aspect() ? MFVideoARMode_PreservePicture : MFVideoARMode_None;
    return S_OK;
  }

  HRESULT SetVideoWindow(HWND window) override { return renderer_->SetWindow(window); }
  HRESULT GetVideoWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = renderer_->painter().window();
    return S_OK;
  }
  HRESULT RepaintVideo() override {
    renderer_->painter().Repaint();
    return S_OK;
  }

 private:
  TEvrRenderer* const renderer_;
  const ComPtr<IBaseFilter> keep_alive_;  // the renderer lives as long as its display control
};

TEvrRenderer::TEvrRenderer(HRESULT* hr) : TVideoRenderer(CLSID_EnhancedVideoRenderer, "Enhanced Video Renderer", hr) {}

HRESULT TEvrRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMFGetService) return GetInterface(static_cast<IMFGetService*>(this), object);
  return TVideoRenderer::NonDelegatingQueryInterface(riid, object);
}

HRESULT TEvrRenderer::GetService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (service != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
  DisplayControl* control = new (std::nothrow) DisplayControl(this);
  if (!control) return E_OUTOFMEMORY;
  control->NonDelegatingAddRef();  // held across the query, so that a refused interface frees it
  const HRESULT hr = control->NonDelegatingQueryInterface(riid, object);
  // After a successful query the caller's reference is the one that remains; after a failed one
  // this release drops the last, and the control's reference on the renderer goes with it.
  control->NonDelegatingRelease();
  return hr;
}

namespace {

HRESULT CreateEvr(IUnknown* outer, REFIID riid, void** object) {
  return TVideoRenderer::Create(outer, riid, object, [](HRESULT* hr) { return new TEvrRenderer(hr); });
}

// The comma expression lets a namespace-scope initialiser run the registration; the bool is always
// true and says nothing about its outcome.
const bool registered = (RegisterComClass(CLSID_EnhancedVideoRenderer, &CreateEvr), true);

}  // namespace

}  // namespace dshow::video
