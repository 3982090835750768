// FrameScaler: converts a part of a video frame to 32-bit pixels of the window's layout and scales it
// to its painted size in one libswscale pass, straight into the image that goes to the window. The
// frame is read where it lies: a sample's bytes, or a picture as the decoder left it, in the decoder's
// own pixel format. Large pictures are scaled in slices on more than one thread.
//
// Owns its libswscale context, kept between frames while the sizes and layouts stay the same, and
// the context's slice threads.
// Threads: one thread at a time (the painter thread of the renderer). Making a context takes a
// process-wide lock for the moment libswscale reads the CPU's flags.
#pragma once

#include <cstdint>

#include "video_format.h"

struct SwsContext;
struct AVFrame;

namespace dshow::video {

// Byte order of the 32-bit pixels that the window takes.
// The fourth byte is written 0xFF, so that a window with an alpha channel shows the picture opaque.
enum class PixelOrder {
  kBgrx,  // bytes B, G, R, X: a little-endian 0xXXRRGGBB
  kXrgb,  // bytes X, R, G, B: a big-endian 0xXXRRGGBB
};

// The libswscale filter for scaling width x height to out_width x out_height: area averaging when the
// picture shrinks (every source pixel counts, at less cost than a wide bilinear kernel), bilinear
// when it grows. At the same size libswscale converts without a scaling filter whatever is asked.
int ScalerFilter(int width, int height, int out_width, int out_height);

// Threads that scale a picture of `width` x `height` source pixels: one for pictures up to 1080p,
// whose single pass takes a millisecond or two, so that slices would save the painter little time
// and cost every picture the slice workers' wake-ups and hand-overs (a few per cent of a 1080p
// player's CPU); for larger ones, one per core up to four.
int ScalerThreads(int width, int height);

class FrameScaler {
 public:
  FrameScaler();
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Scales `crop` (buffer pixels) of `frame` (laid out as `format` says, at least FrameBytes() long)
  // to width x height pixels written to `out`, `out_stride` bytes apart. False when libswscale
  // cannot make a context for these sizes.
  bool Scale(const VideoFormat& format, const uint8_t* frame, const RECT& crop, PixelOrder order, uint8_t* out,
             int out_stride, int width, int height);
  // The same for a picture as libavcodec decoded it (reference counted, of the format's buffer size
  // and in a pixel format libswscale reads): its planes are read where the decoder left them.
  bool ScaleDecoded(const AVFrame* frame, const RECT& crop, PixelOrder order, uint8_t* out, int out_stride,
                    int width, int height);
  // Makes the context that Scale will use for these sizes and layouts, so that the first picture
  // does not wait for it. False when libswscale cannot make one.
  bool Prepare(const VideoFormat& format, const RECT& crop, PixelOrder order, int width, int height);

 private:
  // What the context was made for.
  struct Shape {
    int source_width = 0;
    int source_height = 0;
    int source_format = -1;  // AVPixelFormat
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::kBgrx;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  bool MakeContext(const Shape& shape);
  // Scales source_ (the crop, set up by the caller) into `out`; leaves source_ empty.
  bool ScaleSource(PixelOrder order, uint8_t* out, int out_stride, int width, int height);

  SwsContext* context_ = nullptr;
  Shape shape_;
  // Reused between frames: the records that hand the planes to libswscale, which references them for
  // its slice threads. They hold no picture between calls.
  AVFrame* source_ = nullptr;
  AVFrame* target_ = nullptr;
};

}  // namespace dshow::video
