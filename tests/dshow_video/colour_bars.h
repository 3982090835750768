// Test pictures for the video renderers: six saturated colour bars in any layout the renderers take,
// the media types that describe them, and colour comparison of pixels read back from the window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "dshow.h"
#include "video_format.h"

namespace vgtest::video {

using dshow::video::PixelLayout;

// Left to right: yellow, cyan, green, magenta, red, blue (0x00RRGGBB).
inline constexpr uint32_t kBarColours[6] = {0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
inline constexpr uint32_t kBlack = 0x000000;
inline constexpr uint32_t kWhite = 0xFFFFFF;

// A frame of width x height pixels showing the bars over its top three quarters and a white band
// below them (so that rows upside down show), laid out as `layout` (RGB32 rows bottom-up when
// `bottom_up`). YUV uses the limited-range BT.601 matrix that the scaler assumes.
std::vector<uint8_t> MakeBars(PixelLayout layout, int width, int height, bool bottom_up = false);

// The subtype that names a layout.
GUID SubtypeOf(PixelLayout layout);

// A video media type with its own format block (VIDEOINFOHEADER, or VIDEOINFOHEADER2 when aspect_x
// is not 0). Copies share nothing.
class VideoType {
 public:
  VideoType(PixelLayout layout, int width, int height, bool bottom_up = false, int aspect_x = 0, int aspect_y = 0);
  VideoType(const VideoType& other);
  VideoType& operator=(const VideoType&) = delete;
  const AM_MEDIA_TYPE& get() const { return type_; }
  AM_MEDIA_TYPE& get() { return type_; }
  BITMAPINFOHEADER& bitmap();
  RECT& source_rect();

 private:
  AM_MEDIA_TYPE type_{};
  std::vector<uint8_t> block_;
};

// The renderer's view of a frame format, as parsed from VideoType.
dshow::video::VideoFormat FormatOf(PixelLayout layout, int width, int height, bool bottom_up = false);

struct FreeDecodedFrame {
  void operator()(AVFrame* frame) const;
};
using DecodedFrame = std::unique_ptr<AVFrame, FreeDecodedFrame>;

// The bars as libavcodec hands a decoded picture over: reference counted, in `format` (any YUV
// format libswscale writes), rows padded. Null when it cannot be made.
DecodedFrame DecodedBars(AVPixelFormat format, int width, int height);

// Whether each channel of `actual` is within `tolerance` of `expected`.
bool ColourNear(uint32_t actual, uint32_t expected, int tolerance = 16);

}  // namespace vgtest::video
