// TVideoRenderer: the filter part that the EVR and the two VMRs share: a renderer with one input pin
// for uncompressed video (planar YUV 4:2:0 or RGB32) that hands each frame to a VideoPainter at its
// time on the graph clock less what a paint takes, so that it is on screen at its time, and the
// checks behind the control calls of the three classes. A sample of the file source that carries
// its decoded picture (IDecodedFrame) hands that picture over by reference, and its buffer is never
// read; any other sample's bytes are copied.
//
// Ownership: the renderer owns its painter (and through it the painter thread and the X connection).
// Threads: the base renderer's (control thread for state and connection, upstream streaming thread
// for samples). The media type is guarded by the interface lock; the painter takes its own lock, so
// the control helpers below may be called from any thread without the renderer's locks.
#pragma once

#include <memory>
#include <optional>

#include "tbc_base_renderer.h"
#include "video_format.h"
#include "video_painter.h"

struct AVFrame;

namespace dshow::video {

class TVideoRenderer : public TBCBaseRenderer {
 public:
  // `hr` is written only on failure.
  TVideoRenderer(REFCLSID class_id, std::string_view name, HRESULT* hr);
  ~TVideoRenderer() override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  // Paused: the first sample is shown at once, as the picture the graph is cued on.
  void OnReceiveFirstSample(IMediaSample* sample) override;
  // Running: each sample is handed to the painter ahead of its time by the painter's show delay, so
  // that the picture is on screen at its time rather than a paint later.
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override;

  // Makes a renderer with `make(HRESULT* hr)` for CoCreateInstance and hands out `riid`. No
  // aggregation.
  template <class Make>
  static HRESULT Create(IUnknown* outer, REFIID riid, void** object, Make make);

 protected:
  VideoPainter& painter() { return *painter_; }

  // Control calls shared by the three classes. Window 0 is accepted and paints nothing; a handle
  // that names no window stops the painting and fails with E_INVALIDARG.
  HRESULT SetWindow(HWND window);
  // The picture's size in pixels and its display aspect ratio; zeros before a type is known.
  void NativeSize(LONG* width, LONG* height, LONG* aspect_x, LONG* aspect_y);

 private:
  HRESULT Present(IMediaSample* sample);
  // The picture `sample` carries as decoded, when the painter can take it as it is; else null.
  const AVFrame* DecodedPicture(IMediaSample* sample) REQUIRES(interface_lock_);

  std::unique_ptr<VideoPainter> painter_;
  std::optional<VideoFormat> format_ GUARDED_BY(interface_lock_);
};

template <class Make>
HRESULT TVideoRenderer::Create(IUnknown* outer, REFIID riid, void** object, Make make) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  TVideoRenderer* renderer = nullptr;
  try {
    renderer = make(&hr);
  } catch (...) {  // the painter thread or its wake-up event could not be made
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete renderer;
    return hr;
  }
  // Held across the query, so that a refused interface destroys the object.
  renderer->NonDelegatingAddRef();
  hr = renderer->NonDelegatingQueryInterface(riid, object);
  renderer->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow::video
