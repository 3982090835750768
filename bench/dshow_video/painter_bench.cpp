// The video renderers' painting path: one 1920 x 1080 YUV 4:2:0 frame converted, scaled and painted
// into a 640 x 360 window on the X server ($DISPLAY), beside the bare libswscale conversion of the
// same frame to the same size in the same run.
//
//   BareSwscale            sws_scale alone, 1080p YUV 4:2:0 to 640 x 360 BGR0, the engine's filter.
//   ScaleAndPaint          the engine's steps without the painter thread: FrameScaler (1080p is
//                          sliced across the cores), then WindowSurface::Paint (MIT-SHM when
//                          offered) up to the server's acknowledgement.
//   PainterSubmitToPainted the renderer's path for a sample's bytes: the frame copied in by the
//                          streaming thread, handed to the painter thread, scaled, painted and
//                          acknowledged.
//   PainterDecodedToPainted the renderer's path for the file source's pictures: the decoded frame
//                          handed over by reference, scaled from where the decoder left it (on
//                          more than one thread where there are cores), painted and acknowledged.
// Goal: both under 3 ms.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "colour_bars.h"
#include "frame_scaler.h"
#include "picture_placement.h"
#include "video_painter.h"
#include "window_surface.h"
#include "x11_server_hold.h"
#include "x11_window.h"

namespace {

using namespace dshow::video;
using vgtest::video::FormatOf;
using vgtest::video::MakeBars;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kOutWidth = 640, kOutHeight = 360;

void BareSwscale(benchmark::State& state) {
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, kWidth, kHeight);
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kOutWidth, kOutHeight, AV_PIX_FMT_BGR0,
                                       ScalerFilter(kWidth, kHeight, kOutWidth, kOutHeight), nullptr, nullptr,
                                       nullptr);
  std::vector<uint8_t> out(size_t(kOutWidth) * kOutHeight * 4);
  const uint8_t* planes[3] = {frame.data(), frame.data() + kWidth * kHeight,
                              frame.data() + kWidth * kHeight + kWidth * kHeight / 4};
  const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* out_planes[1] = {out.data()};
  const int out_strides[1] = {kOutWidth * 4};
  for (auto _ : state) {
    sws_scale(context, planes, strides, 0, kHeight, out_planes, out_strides);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(context);
}
BENCHMARK(BareSwscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void ScaleAndPaint(benchmark::State& state) {
  vgtest::TestWindow window(kOutWidth, kOutHeight);
  WindowSurface surface;
  if (!window.ok() || !surface.Attach(window.id())) {
    state.SkipWithError("no X server");
    return;
  }
  state.SetLabel(surface.uses_shared_memory() ? "MIT-SHM" : "PutImage");
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, kWidth, kHeight);
  const VideoFormat format = FormatOf(PixelLayout::kI420, kWidth, kHeight);
  FrameScaler scaler;
  const RECT crop{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    int stride = 0;
    uint8_t* image = surface.ImageBuffer(kOutWidth, kOutHeight, &stride);
    scaler.Scale(format, frame.data(), crop, surface.pixel_order(), image, stride, kOutWidth, kOutHeight);
    if (!surface.Paint(0, 0, kOutWidth, kOutHeight, {}, 0)) state.SkipWithError("paint failed");
  }
  state.SetLabel(surface.uses_shared_memory() ? "MIT-SHM" : "PutImage");
}
BENCHMARK(ScaleAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration hands one picture to a painter (by `submit(painter, format)`) and waits until it is
// on screen in a 640 x 360 window.
template <class Submit>
void SubmitUntilPainted(benchmark::State& state, Submit submit) {
  vgtest::TestWindow window(kOutWidth, kOutHeight);
  if (!window.ok()) {
    state.SkipWithError("no X server");
    return;
  }
  VideoPainter painter;
  painter.SetWindow(window.id());
  painter.SetPosition(SourceRect::WholePicture(), {0, 0, kOutWidth, kOutHeight});
  const VideoFormat format = FormatOf(PixelLayout::kI420, kWidth, kHeight);
  for (auto _ : state) {
    const uint64_t before = painter.paints();
    submit(painter, format);
    if (!painter.WaitForPaints(before + 1, 5000)) {
      state.SkipWithError("frame not painted");
      break;
    }
  }
}

void PainterSubmitToPainted(benchmark::State& state) {
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, kWidth, kHeight);
  SubmitUntilPainted(state, [&](VideoPainter& painter, const VideoFormat& format) {
    painter.SubmitFrame(format, frame.data());
  });
}
// Process CPU time: the streaming thread's copy and the painter thread's scaling and sending (the X
// server's own work is not in it).
BENCHMARK(PainterSubmitToPainted)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void PainterDecodedToPainted(benchmark::State& state) {
  const vgtest::video::DecodedFrame frame = vgtest::video::DecodedBars(AV_PIX_FMT_YUV420P, kWidth, kHeight);
  SubmitUntilPainted(state, [&](VideoPainter& painter, const VideoFormat& format) {
    painter.SubmitDecoded(format, frame.get());
  });
}
// No copy on the streaming thread: the painter thread scales straight from the decoder's memory.
BENCHMARK(PainterDecodedToPainted)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  const vgtest::XServerHold hold;  // one window after another must not find the server resetting
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
