/*
 * Works out, without touching a pixel, which part of a video buffer is scaled, where in the window
 * it lands and which strips of the destination stay uncovered. PlacePicture turns the requested
 * source into a crop in buffer pixels, fits a target into the destination, then cuts both down to
 * the window. BarsAround, given that target, returns the rest of the destination. Both clip to the
 * same window rectangle, so target and bars meet without gap or overlap.
 */
#include "picture_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dshow::video {
namespace {

// Sizes are computed in 64 bits: a caller's rectangle may span the whole LONG range.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
int64_t Width(const RECT& r) { return int64_t(r.right) - r.left; }
int64_t Height(const RECT& r) { return int64_t(r.bottom) - r.top; }

// Rectangles that don't overlap give an inverted or zero-sized result, so callers test it with
// IsEmpty before using it.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The source rectangle in buffer pixels, limited to the visible picture.
RECT CropOf(const VideoFormat& format, const SourceRect& source) {
  const RECT& picture = format.picture;
  const double w = double(Width(picture)), h = double(Height(picture));
  const double sx = source.in_pixels ? 1.0 : w;
  const double sy = source.in_pixels ? 1.0 : h;
  // Clamping before rounding holds an oversized source at the picture's edge. With picture.left 8
  // and a width of 640, a fraction of 0.25 gives 8 + 160 = 168.
  auto x = [&](double v) { return picture.left + LONG(std::lround(std::clamp(v * sx, 0.0, w))); };
  auto y = [&](double v) { return picture.top + LONG(std::lround(std::clamp(v * sy, 0.0, h))); };
  return {x(source.left), y(source.top), x(source.right), y(source.bottom)};
}

// The largest rectangle of the crop's display proportions that fits the destination, centred in it.
RECT LetterBox(const VideoFormat& format, const RECT& crop, const RECT& destination) {
  // The aspect ratio belongs to the whole picture, so a crop gets its share of it. A full 720x576
  // picture at 16:9 measures 16 by 9 here; in an 800x600 destination the scale is min(50, 66.7),
  // giving 800x450 with 75 rows above.
  const double display_w = double(Width(crop)) * format.aspect_x / format.PictureWidth();
  const double display_h = double(Height(crop)) * format.aspect_y / format.PictureHeight();
  const double scale = std::min(Width(destination) / display_w, Height(destination) / display_h);
  // The lower bound keeps a very thin picture from rounding away to nothing; it needs a non-empty
  // destination, which PlacePicture has checked.
  const int64_t w = std::clamp(int64_t(std::llround(display_w * scale)), int64_t(1), Width(destination));
  const int64_t h = std::clamp(int64_t(std::llround(display_h * scale)), int64_t(1), Height(destination));
  const int64_t left = destination.left + (Width(destination) - w) / 2;
  const int64_t top = destination.top + (Height(destination) - h) / 2;
  return {LONG(left), LONG(top), LONG(left + w), LONG(top + h)};
}

// Shrinks the crop by the share of the target that the window cuts away, so that only visible
// pixels are scaled.
RECT ClipCrop(const RECT& crop, const RECT& target, const RECT& visible) {
  const double sx = double(Width(crop)) / Width(target);
  const double sy = double(Height(crop)) / Height(target);
  // Rounds outward so that partly visible source pixels stay in: at 0.5 buffer pixels per target
  // pixel, 101 hidden columns on the left give 50.5, so 50 are skipped.
  RECT clipped{crop.left + LONG(std::floor((double(visible.left) - target.left) * sx)),
               crop.top + LONG(std::floor((double(visible.top) - target.top) * sy)),
               crop.left + LONG(std::ceil((double(visible.right) - target.left) * sx)),
               crop.top + LONG(std::ceil((double(visible.bottom) - target.top) * sy))};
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
  // Nothing is cut off, so the crop is passed on without another rounding.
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
  // The upper and lower bars take the full width and the side bars only the picture's rows, so no
  // corner is covered twice.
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
