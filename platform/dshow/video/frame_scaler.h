// FrameScaler: converts a part of a video frame to 32-bit pixels of the window's layout and scales it
// to its painted size in one libswscale pass.
//
// Owns its libswscale context, kept between frames while the sizes and layouts stay the same.
// Threads: one thread at a time (the painter thread of the renderer).
#pragma once

#include <cstdint>

#include "video_format.h"

struct SwsContext;

namespace dshow::video {

// Byte order of the 32-bit pixels that the window takes.
// The fourth byte is written 0xFF, so that a window with an alpha channel shows the picture opaque.
enum class PixelOrder {
  kBgrx,  // bytes B, G, R, X: a little-endian 0xXXRRGGBB
  kXrgb,  // bytes X, R, G, B: a big-endian 0xXXRRGGBB
};

// The libswscale filter for scaling width x height to out_width x out_height: area averaging when the
// picture shrinks (every source pixel counts, at less cost than a wide bilinear kernel), bilinear
// when it grows.
int ScalerFilter(int width, int height, int out_width, int out_height);

class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Scales `crop` (buffer pixels) of `frame` (laid out as `format` says, at least FrameBytes() long)
  // to width x height pixels written to `out`, `out_stride` bytes apart. False when libswscale
  // cannot make a context for these sizes.
  bool Scale(const VideoFormat& format, const uint8_t* frame, const RECT& crop, PixelOrder order, uint8_t* out,
             int out_stride, int width, int height);
  // Makes the context that Scale will use for these sizes and layouts, so that the first picture
  // does not wait for it. False when libswscale cannot make one.
  bool Prepare(const VideoFormat& format, const RECT& crop, PixelOrder order, int width, int height);

 private:
  SwsContext* context_ = nullptr;
};

}  // namespace dshow::video
