// PictureWriter: writes a decoded picture upright into a sample's buffer as planar YUV 4:2:0 (I420
// or YV12) or as bottom-up RGB32, converting with libswscale when the decoded layout or size differs
// from the connection's, and says which pictures a renderer can take as decoded instead.
//
// Ownership: a video decoder makes its writer and shares it with the samples that carry its
// pictures, which write lazily (picture_sample.h); whichever of them goes last frees it.
// Threads: any; mutex_ makes one write at a time, since the scaler and the scratch planes are kept
// from one picture to the next.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "picture_orientation.h"
#include "thread_annotations.h"

namespace dshow::source {

enum class PictureLayout { kI420, kYV12, kRGB32 };

// Bytes of one picture of `width` x `height` in `layout`.
size_t PictureBytes(PictureLayout layout, int width, int height);

class PictureWriter {
 public:
  explicit PictureWriter(Orientation orientation) : orientation_(orientation) {}
  ~PictureWriter();
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  // Writes `frame` upright into `buffer` (at least PictureBytes bytes) as `layout` at width x height.
  bool Write(const AVFrame* frame, PictureLayout layout, int width, int height, uint8_t* buffer);

  // True when `frame` as decoded is already the upright picture of width x height, in a pixel
  // format that libswscale reads: a renderer can convert and scale it in one pass from the
  // decoder's memory, and nothing needs writing.
  bool ShowableAsDecoded(const AVFrame* frame, int width, int height) const;

 private:
  // Converts `frame`, as decoded, to `layout` at width x height into the given planes.
  bool Convert(const AVFrame* frame, PictureLayout layout, int width, int height, uint8_t* const planes[4],
               const int strides[4]) REQUIRES(mutex_);
  // Scales `frame` into scaled_ (made or remade for `target` at width x height).
  bool ScaleIntoScratch(const AVFrame* frame, AVPixelFormat target, int width, int height) REQUIRES(mutex_);

  const Orientation orientation_;
  vg::Mutex mutex_;
  SwsContext* scaler_ GUARDED_BY(mutex_) = nullptr;
  AVFrame* scaled_ GUARDED_BY(mutex_) = nullptr;  // what the scaler writes, rows padded for its vector stores
  std::vector<uint8_t> unturned_ GUARDED_BY(mutex_);  // a picture converted but not yet turned upright
};

}  // namespace dshow::source
