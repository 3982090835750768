// TEvrRenderer: the Enhanced Video Renderer (CLSID_EnhancedVideoRenderer), windowless by nature.
// Its display control (IMFVideoDisplayControl) is reached through IMFGetService::GetService with
// MR_VIDEO_RENDER_SERVICE; it is an object of its own that holds a reference on the renderer.
//
// Threads: as TVideoRenderer. The display control may be called from any thread; it only reaches
// the painter, which has its own lock.
#pragma once

#include "video_renderer.h"

namespace dshow::video {

class TEvrRenderer final : public TVideoRenderer, public IMFGetService {
 public:
  explicit TEvrRenderer(HRESULT* hr);

  TBC_DECLARE_IUNKNOWN
  // Answers IMFGetService besides the renderer's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IMFGetService: the display control for MR_VIDEO_RENDER_SERVICE; MF_E_UNSUPPORTED_SERVICE for
  // any other service.
  HRESULT GetService(REFGUID service, REFIID riid, void** object) override;

 private:
  class DisplayControl;
};

}  // namespace dshow::video
