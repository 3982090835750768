// How a decoded picture is turned to stand upright. A stream's display matrix (phone recordings
// carry one) says how its pictures are meant to be shown: turned by quarter turns, mirrored, or
// both. Only those eight ways of mapping a rectangle onto itself are kept; a matrix that turns by
// another angle is taken to the nearest quarter turn.
//
// Threads: plain values and functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace dshow::source {

// The upright picture's pixel (u, v) is the decoded picture's pixel found by mirroring first and
// then transposing: (s, t) = (mirror_x ? W'-1-u : u, mirror_y ? H'-1-v : v), W' x H' the upright
// size; the decoded pixel is (t, s) when `transpose`, else (s, t).
struct Orientation {
  bool transpose = false;  // rows become columns: the upright picture is height x width
  bool mirror_x = false;
  bool mirror_y = false;

  bool IsUpright() const { return !transpose && !mirror_x && !mirror_y; }
  friend bool operator==(const Orientation&, const Orientation&) = default;
};

// The orientation that FFmpeg's display matrix `matrix` (3 x 3, row major, 16.16 fixed point in
// its first two columns) asks for.
Orientation OrientationOfMatrix(const int32_t matrix[9]);

// The orientation of `stream`'s pictures: from its display matrix, upright when it has none.
Orientation OrientationOfStream(const AVStream* stream);

// Writes the upright form of one plane of `pixel_bytes`-byte pixels (1 or 4) into `target`, which is
// `width` x `height` pixels, rows `target_stride` bytes apart. `source` holds the plane as
// decoded (`height` x `width` when transposed, else `width` x `height`), rows `source_stride`
// bytes apart. Strides may be negative (rows stored last first).
void TurnPlane(const uint8_t* source, ptrdiff_t source_stride, uint8_t* target, ptrdiff_t target_stride, int width,
               int height, int pixel_bytes, const Orientation& orientation);

}  // namespace dshow::source
