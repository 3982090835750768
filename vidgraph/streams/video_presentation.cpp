/*
 * Picks one video renderer for a graph stream, adds it to the graph and binds its display to the
 * window. The control interface ends up in one of the stream's three display pointers, which
 * UpdateVideoSize later tests to place the picture. Fallback covers creation only: once a renderer
 * is created, a later failure is returned without trying the next.
 */
#include "video_presentation.h"

namespace {

HRESULT CreateRenderer(REFCLSID class_id, ComPtr<IBaseFilter>& renderer) {
  return CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
}

// The EVR: display control through its service interface.
HRESULT SetUpEvr(TVxStream& stream, IBaseFilter* renderer, HWND window) {
  ComPtr<IMFGetService> service = ComPtr<IBaseFilter>(renderer).As<IMFGetService>();
  if (!service) return E_NOINTERFACE;
  HRESULT hr = service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, stream.pDisplay.PutVoid());
  // The pointer decides, not hr: a success code that came with no interface still becomes
  // E_NOINTERFACE.
  if (!stream.pDisplay) return FAILED(hr) ? hr : E_NOINTERFACE;
  stream.pDisplay->SetVideoWindow(window);
  return stream.pDisplay->SetAspectRatioMode(MFVideoARMode_PreservePicture);
}

// VMR-9 and VMR-7: windowless mode first, which makes the windowless control available.
template <class Config, class Control>
HRESULT SetUpVmr(IBaseFilter* renderer, ComPtr<Control>& display, HWND window) {
  // The VMR-9 constants below also serve VMR-7, whose windowless and letterbox values are
  // numerically the same.
  ComPtr<Config> config = ComPtr<IBaseFilter>(renderer).As<Config>();
  if (!config) return E_NOINTERFACE;
  config->SetRenderingMode(VMR9Mode_Windowless);
  display = config.template As<Control>();
  if (!display) return E_NOINTERFACE;
  display->SetVideoClippingWindow(window);
  return display->SetAspectRatioMode(VMR9ARMode_LetterBox);
}

struct Candidate {
  // A reference, so the constexpr table needs only each CLSID's address, not its value.
  const CLSID& class_id;
  const WCHAR* name;
};
constexpr Candidate kCandidates[] = {
    {CLSID_EnhancedVideoRenderer, WTEXT("evr")},
    {CLSID_VideoMixingRenderer9, WTEXT("vmr9")},
    {CLSID_VideoMixingRenderer, WTEXT("vmr7")},
};

HRESULT AddAndSetUp(TVxStream& stream, IFilterGraph2* graph, HWND window) {
  ComPtr<IBaseFilter> renderer;
  HRESULT hr = E_FAIL;
  const Candidate* chosen = nullptr;
  for (const Candidate& candidate : kCandidates) {
    hr = CreateRenderer(candidate.class_id, renderer);
    if (hr == S_OK) {
      chosen = &candidate;
      break;
    }
  }
  if (!chosen) return hr;
  hr = graph->AddFilter(renderer.get(), chosen->name);
  if (hr != S_OK) return hr;
  // The choice is recognised by its place in kCandidates, so reordering the table means changing
  // these comparisons too.
  if (chosen == &kCandidates[0]) return SetUpEvr(stream, renderer.get(), window);
  if (chosen == &kCandidates[1]) return SetUpVmr<IVMRFilterConfig9>(renderer.get(), stream.pVMRDisplay, window);
  return SetUpVmr<IVMRFilterConfig>(renderer.get(), stream.pVMR7Display, window);
}

}  // namespace

HRESULT AttachVideoRenderer(TVxStream& stream, IFilterGraph2* graph, HWND window) {
  HRESULT hr = AddAndSetUp(stream, graph, window);
  // After a failure that left no display pointer set, this does nothing.
  stream.UpdateVideoSize();
  return hr;
}
