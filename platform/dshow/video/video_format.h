// VideoFormat: what the video renderers need to know about an uncompressed picture, read from a
// connection's media type: pixel layout, picture size, row strides and the picture's display aspect
// ratio. A value type; any thread.
#pragma once

#include <cstddef>
#include <optional>

#include "dshow.h"

namespace dshow::video {

enum class PixelLayout {
  kI420,   // planar 4:2:0, planes Y, U, V (MEDIASUBTYPE_I420 and MEDIASUBTYPE_IYUV)
  kYV12,   // planar 4:2:0, planes Y, V, U
  kRgb32,  // packed B, G, R, X bytes; rows bottom-up unless biHeight is negative
};

struct VideoFormat {
  PixelLayout layout = PixelLayout::kI420;
  // Size of the buffer's rows as laid out in memory, in pixels (biWidth, |biHeight|).
  int buffer_width = 0;
  int buffer_height = 0;
  // The visible picture inside the buffer (rcSource, or the whole buffer when rcSource is empty).
  RECT picture{};
  bool bottom_up = false;  // RGB rows stored last row first
  // Display aspect ratio of the picture (VIDEOINFOHEADER2's picture aspect ratio, else square pixels).
  int aspect_x = 0;
  int aspect_y = 0;

  int PictureWidth() const { return picture.right - picture.left; }
  int PictureHeight() const { return picture.bottom - picture.top; }
  // Bytes one frame occupies in a sample; a sample with fewer bytes is not a whole frame.
  size_t FrameBytes() const;

  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// The format of a media type the renderers can paint: MEDIATYPE_Video, planar YUV 4:2:0 (YV12,
// I420, IYUV) or RGB32, with FORMAT_VideoInfo or FORMAT_VideoInfo2 and a sane size. Nothing for any
// other type.
std::optional<VideoFormat> ParseVideoType(const AM_MEDIA_TYPE& type);

}  // namespace dshow::video
