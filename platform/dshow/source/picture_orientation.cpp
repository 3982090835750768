#include "picture_orientation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

namespace dshow::source {
namespace {

// Transposed pictures are turned in square tiles, so that the reads down a decoded column stay
// within a few cache lines per row.
constexpr int kTile = 64;

struct PlaneView {
  const uint8_t* pixels;
  ptrdiff_t stride;
  const uint8_t* At(int x, int y, int pixel_bytes) const { return pixels + y * stride + ptrdiff_t(x) * pixel_bytes; }
};

// Without a transpose each upright row is a decoded row, copied as it is or back to front.
template <int kPixelBytes>
void CopyRows(const PlaneView& source, uint8_t* target, ptrdiff_t target_stride, int width, int height,
              const Orientation& orientation) {
  for (int v = 0; v < height; ++v) {
    const uint8_t* in = source.At(0, orientation.mirror_y ? height - 1 - v : v, kPixelBytes);
    uint8_t* out = target + v * target_stride;
    if (!orientation.mirror_x) {
      std::memcpy(out, in, size_t(width) * kPixelBytes);
      continue;
    }
    const uint8_t* last = in + ptrdiff_t(width - 1) * kPixelBytes;
    for (int u = 0; u < width; ++u)
      std::memcpy(out + ptrdiff_t(u) * kPixelBytes, last - ptrdiff_t(u) * kPixelBytes, kPixelBytes);
  }
}

// One tile of a transposed upright plane: columns [u0, u1) of rows [v0, v1). Along an upright row
// the decoded pixel moves down one decoded row, or up when mirrored.
template <int kPixelBytes>
void TransposeTile(const PlaneView& source, uint8_t* target, ptrdiff_t target_stride, int width, int height, int u0,
                   int u1, int v0, int v1, const Orientation& orientation) {
  const ptrdiff_t step = orientation.mirror_x ? -source.stride : source.stride;
  const int s0 = orientation.mirror_x ? width - 1 - u0 : u0;
  for (int v = v0; v < v1; ++v) {
    const uint8_t* in = source.At(orientation.mirror_y ? height - 1 - v : v, s0, kPixelBytes);
    uint8_t* out = target + v * target_stride + ptrdiff_t(u0) * kPixelBytes;
    for (int u = u0; u < u1; ++u, in += step, out += kPixelBytes) std::memcpy(out, in, kPixelBytes);
  }
}

template <int kPixelBytes>
void Turn(const PlaneView& source, uint8_t* target, ptrdiff_t target_stride, int width, int height,
          const Orientation& orientation) {
  if (!orientation.transpose) {
    CopyRows<kPixelBytes>(source, target, target_stride, width, height, orientation);
    return;
  }
  for (int v0 = 0; v0 < height; v0 += kTile) {
    for (int u0 = 0; u0 < width; u0 += kTile) {
      TransposeTile<kPixelBytes>(source, target, target_stride, width, height, u0, std::min(u0 + kTile, width), v0,
                                 std::min(v0 + kTile, height), orientation);
    }
  }
}

}  // namespace

Orientation OrientationOfMatrix(const int32_t matrix[9]) {
  // A point (p, q) of the decoded picture is shown at (a p + c q, b p + d q), moved into view.
  const int64_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  Orientation orientation;
  if (std::llabs(a) + std::llabs(d) >= std::llabs(b) + std::llabs(c)) {
    orientation.mirror_x = a < 0;
    orientation.mirror_y = d < 0;
  } else {
    // Shown x comes from decoded y (through c), shown y from decoded x (through b).
    orientation.transpose = true;
    orientation.mirror_x = c < 0;
    orientation.mirror_y = b < 0;
  }
  return orientation;
}

Orientation OrientationOfStream(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  return OrientationOfMatrix(matrix);
}

void TurnPlane(const uint8_t* source, ptrdiff_t source_stride, uint8_t* target, ptrdiff_t target_stride, int width,
               int height, int pixel_bytes, const Orientation& orientation) {
  const PlaneView view{source, source_stride};
  if (pixel_bytes == 4) Turn<4>(view, target, target_stride, width, height, orientation);
  else Turn<1>(view, target, target_stride, width, height, orientation);
}

}  // namespace dshow::source
