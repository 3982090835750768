// FrameSource: a test source filter with one output pin ("Out") that offers one video media type
// and delivers the frames the test hands it, on the thread that calls Deliver (the test's streaming
// thread). Built on the filter base classes, as the graph's real sources are.
//
// Threads: Deliver and DeliverEndOfStream on one streaming thread at a time; the rest from the test's
// thread. Deliver blocks while the renderer holds a sample in a paused graph, as with any source.
#pragma once

#include <vector>

#include "com_ptr.h"
#include "tbc_classes.h"

namespace vgtest::video {

class FrameSource final : public TBCBaseFilter {
 public:
  // A new source offering `type`, with the caller's first reference.
  static ComPtr<IBaseFilter> Make(const AM_MEDIA_TYPE& type, FrameSource** source);

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  IPin* output();

  // Delivers `frame` with the stream times [start, stop); a sample without times when start < 0.
  // `new_type`, when given, rides on the sample as an in-band format change. The result of the
  // renderer's Receive, or the failure to get a buffer (VFW_E_NOT_COMMITTED once stopped).
  HRESULT Deliver(const std::vector<uint8_t>& frame, REFERENCE_TIME start, REFERENCE_TIME stop,
                  const AM_MEDIA_TYPE* new_type = nullptr);
  HRESULT DeliverEndOfStream();

 private:
  class Pin;
  explicit FrameSource(const AM_MEDIA_TYPE& type);
  ~FrameSource() override;

  TBCMediaType type_;
  std::unique_ptr<Pin> pin_;
};

}  // namespace vgtest::video
