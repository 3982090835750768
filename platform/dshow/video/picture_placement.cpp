#include "picture_placement.h"

#include <algorithm>
#include <cmath>

namespace dshow::video {
namespace {

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The source rectangle in buffer pixels, limited to the visible picture.
RECT CropOf(const VideoFormat& format, const SourceRect& source) {
  const RECT& picture = format.picture;
  RECT crop;
  if (source.in_pixels) {
    crop = {picture.left + LONG(source.left), picture.top + LONG(source.top), picture.left + LONG(source.right),
            picture.top + LONG(source.bottom)};
  } else {
    const double w = Width(picture), h = Height(picture);
    crop = {picture.left + LONG(std::lround(source.left * w)), picture.top + LONG(std::lround(source.top * h)),
            picture.left + LONG(std::lround(source.right * w)), picture.top + LONG(std::lround(source.bottom * h))};
  }
  return Intersect(crop, picture);
}

// The largest rectangle of the crop's display proportions that fits the destination, centred in it.
RECT LetterBox(const VideoFormat& format, const RECT& crop, const RECT& destination) {
  const double display_w = double(Width(crop)) * format.aspect_x / format.PictureWidth();
  const double display_h = double(Height(crop)) * format.aspect_y / format.PictureHeight();
  const double scale = std::min(Width(destination) / display_w, Height(destination) / display_h);
  const LONG w = std::clamp(LONG(std::lround(display_w * scale)), LONG(1), Width(destination));
  const LONG h = std::clamp(LONG(std::lround(display_h * scale)), LONG(1), Height(destination));
  const LONG left = destination.left + (Width(destination) - w) / 2;
  const LONG top = destination.top + (Height(destination) - h) / 2;
  return {left, top, left + w, top + h};
}

// Shrinks the crop by the share of the target that the window cuts away, so that only visible
// pixels are scaled.
RECT ClipCrop(const RECT& crop, const RECT& target, const RECT& visible) {
  const double sx = double(Width(crop)) / Width(target);
  const double sy = double(Height(crop)) / Height(target);
  RECT clipped{crop.left + LONG(std::floor((visible.left - target.left) * sx)),
               crop.top + LONG(std::floor((visible.top - target.top) * sy)),
               crop.left + LONG(std::ceil((visible.right - target.left) * sx)),
               crop.top + LONG(std::ceil((visible.bottom - target.top) * sy))};
  return Intersect(clipped, crop);
}

}  // namespace

std::optional<Placement> PlacePicture(const VideoFormat& format, const SourceRect& source, const RECT& destination,
                                      bool keep_aspect, int window_width, int window_height) {
  if (IsEmpty(destination) || format.PictureWidth() <= 0 || format.PictureHeight() <= 0) return std::nullopt;
  const RECT crop = CropOf(format, source);
  if (IsEmpty(crop)) return std::nullopt;
  const RECT target = keep_aspect ? LetterBox(format, crop, destination) : destination;
  const RECT visible = Intersect(target, RECT{0, 0, window_width, window_height});
  if (IsEmpty(visible)) return std::nullopt;
  if (visible == target) return Placement{crop, target};
  const RECT clipped_crop = ClipCrop(crop, target, visible);
  if (IsEmpty(clipped_crop)) return std::nullopt;
  return Placement{clipped_crop, visible};
}

std::vector<RECT> BarsAround(const RECT& destination, const RECT& picture, int window_width, int window_height) {
  const RECT area = Intersect(destination, RECT{0, 0, window_width, window_height});
  if (IsEmpty(area)) return {};
  const RECT inner = Intersect(picture, area);
  if (IsEmpty(inner)) return {area};
  const RECT candidates[] = {
      {area.left, area.top, area.right, inner.top},          // above
      {area.left, inner.bottom, area.right, area.bottom},    // below
      {area.left, inner.top, inner.left, inner.bottom},      // left
      {inner.right, inner.top, area.right, inner.bottom},    // right
  };
  std::vector<RECT> bars;
  for (const RECT& bar : candidates) {
    if (!IsEmpty(bar)) bars.push_back(bar);
  }
  return bars;
}

}  // namespace dshow::video
