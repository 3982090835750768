// IDecodedFrame: answered by the video samples of the file source. A renderer in the same process
// asks a sample for it to take the picture as the decoder left it, by reference, and convert and
// scale it in one pass from there; the sample's buffer is then never written (its GetPointer writes
// it on demand, for every other reader).
//
// Threads: those of the sample: whichever thread holds it.
#pragma once

#include "dshow.h"

struct AVFrame;

namespace dshow::source {

inline constexpr GUID IID_IDecodedFrame{0x2d04f976, 0x079d, 0x47a6, {0x86, 0x95, 0x8b, 0x0b, 0xe6, 0xd4, 0x23, 0x4f}};

struct IDecodedFrame : IUnknown {
  // The picture as decoded: upright, of the size the connection's type gives, in a pixel format of
  // its own that libswscale reads. Null when the picture is to be had only from the sample's buffer:
  // a picture the decoder turns or scales on the way, or one whose buffer has been asked for (an
  // in-place transform may have changed it there). Valid while the caller holds the sample;
  // av_frame_ref keeps its planes longer.
  virtual const AVFrame* DecodedFrame() = 0;

 protected:
  ~IDecodedFrame() = default;
};

}  // namespace dshow::source
