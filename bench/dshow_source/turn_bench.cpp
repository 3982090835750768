// Figures for turning pictures upright (TurnPlane), the work the video decoder adds for a clip
// whose display matrix turns it: one 1080p picture turned a quarter turn, as I420 (three planes of
// bytes) and as RGB32 (one plane of four-byte pixels), and mirrored only. Goal: a 1080p I420
// picture in under 5 ms, a sixth of the time between two pictures at 30 per second.
// Run: dshow_source_turn_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture_orientation.h"

namespace {

using Clock = std::chrono::steady_clock;
using dshow::source::Orientation;
using dshow::source::TurnPlane;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Milliseconds to turn one picture of `planes` planes (the first full size, the others half size
// each way) of `pixel_bytes`-byte pixels; the median of `runs`.
double TurnMs(const Orientation& orientation, int planes, int pixel_bytes, int runs) {
  std::vector<uint8_t> decoded(size_t(kWidth) * kHeight * pixel_bytes), upright(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) decoded[i] = uint8_t(i * 7);
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    for (int plane = 0; plane < planes; ++plane) {
      const int width = plane == 0 ? kWidth : kWidth / 2, height = plane == 0 ? kHeight : kHeight / 2;
      const int upright_width = orientation.transpose ? height : width;
      const int upright_height = orientation.transpose ? width : height;
      TurnPlane(decoded.data(), ptrdiff_t(width) * pixel_bytes, upright.data(), ptrdiff_t(upright_width) * pixel_bytes,
                upright_width, upright_height, pixel_bytes, orientation);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const Orientation quarter_turn{true, false, true};
  const Orientation mirrored{false, true, false};
  std::printf("turn one 1920x1080 picture upright (median of %d):\n", runs);
  std::printf("  I420, quarter turn    %6.2f ms   (goal < 5 ms)\n", TurnMs(quarter_turn, 3, 1, runs));
  std::printf("  RGB32, quarter turn   %6.2f ms\n", TurnMs(quarter_turn, 1, 4, runs));
  std::printf("  I420, mirrored        %6.2f ms\n", TurnMs(mirrored, 3, 1, runs));
  return 0;
}
