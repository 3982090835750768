// Where a picture lands in a window: the part of the picture shown, the rectangle it is scaled to,
// and the bars around it. Pure functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "video_format.h"

namespace dshow::video {

// The part of the picture to show. The EVR names it in fractions of the picture, the VMRs in picture
// pixels; both are kept as given so that a new frame size is followed.
struct SourceRect {
  double left = 0, top = 0, right = 1, bottom = 1;
  bool in_pixels = false;

  static SourceRect WholePicture() { return {}; }
  friend bool operator==(const SourceRect&, const SourceRect&) = default;
};

struct Placement {
  RECT crop;    // the part of the buffer that is scaled, in buffer pixels
  RECT target;  // where the scaled part is painted, in window pixels (non-empty)
};

// Fits `source` of the picture into `destination`: keeping the picture's display aspect ratio
// (centred, letter box) when `keep_aspect`, else stretched over the whole destination. Only what
// falls inside the window (0, 0, window_width, window_height) is placed, the crop shrinking with it.
// Nothing when the destination, the source or the visible part is empty.
std::optional<Placement> PlacePicture(const VideoFormat& format, const SourceRect& source, const RECT& destination,
                                      bool keep_aspect, int window_width, int window_height);

// The parts of `destination` that `picture` does not cover (at most four rectangles), clipped to the
// window. These are painted in the border colour.
std::vector<RECT> BarsAround(const RECT& destination, const RECT& picture, int window_width, int window_height);

}  // namespace dshow::video
