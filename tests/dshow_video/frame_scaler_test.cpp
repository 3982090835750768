// The scaler reads a picture where it lies (a sample's bytes, or a frame as libavcodec decoded it,
// in that frame's own pixel format and row padding), crops it, and scales large pictures in slices
// on several threads: whatever the way, the image must be the one a plain single-threaded libswscale
// pass over the cropped picture makes.
#include "frame_scaler.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "colour_bars.h"

namespace {

using dshow::video::FrameScaler;
using dshow::video::PixelOrder;
using vgtest::video::DecodedBars;
using vgtest::video::DecodedFrame;
using vgtest::video::FormatOf;
using vgtest::video::MakeBars;
using vgtest::video::PixelLayout;

// A plain libswscale pass over `planes` (already at the crop's corner), on one thread.
std::vector<uint8_t> Reference(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format,
                               int crop_width, int crop_height, int width, int height) {
  std::vector<uint8_t> out(size_t(width) * height * 4);
  SwsContext* context =
      sws_getContext(crop_width, crop_height, format, width, height, AV_PIX_FMT_BGRA,
                     dshow::video::ScalerFilter(crop_width, crop_height, width, height), nullptr, nullptr, nullptr);
  uint8_t* out_planes[4] = {out.data()};
  const int out_strides[4] = {width * 4};
  sws_scale(context, planes, strides, 0, crop_height, out_planes, out_strides);
  sws_freeContext(context);
  return out;
}

struct Case {
  const char* name;
  AVPixelFormat decoded;  // AV_PIX_FMT_NONE: the sample's I420 bytes
  int width, height;
  RECT crop;
  int out_width, out_height;
};

TEST(FrameScalerTest, EveryWayMakesTheImageOfOnePlainPassOverTheCrop) {
  const Case cases[] = {
      {"1440p bytes, sliced", AV_PIX_FMT_NONE, 2560, 1440, {0, 0, 2560, 1440}, 640, 360},
      {"2160p decoded, sliced", AV_PIX_FMT_YUV420P, 3840, 2160, {0, 0, 3840, 2160}, 640, 360},
      {"1080p decoded", AV_PIX_FMT_YUV420P, 1920, 1080, {0, 0, 1920, 1080}, 640, 360},
      {"same size decoded", AV_PIX_FMT_YUV420P, 640, 360, {0, 0, 640, 360}, 640, 360},
      {"720p decoded, cropped", AV_PIX_FMT_YUV420P, 1280, 720, {320, 180, 960, 540}, 640, 360},
      {"720p bytes, cropped", AV_PIX_FMT_NONE, 1280, 720, {320, 180, 960, 540}, 640, 360},
      {"1440p NV12 decoded, cropped, sliced", AV_PIX_FMT_NV12, 2560, 1440, {0, 40, 2560, 1400}, 1280, 666},
      {"4:2:2 decoded, grown", AV_PIX_FMT_YUV422P, 320, 240, {0, 0, 320, 240}, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int crop_width = c.crop.right - c.crop.left, crop_height = c.crop.bottom - c.crop.top;
    std::vector<uint8_t> image(size_t(c.out_width) * c.out_height * 4);
    const int stride = c.out_width * 4;
    FrameScaler scaler;
    std::vector<uint8_t> expected;
    if (c.decoded == AV_PIX_FMT_NONE) {
      const std::vector<uint8_t> bytes = MakeBars(PixelLayout::kI420, c.width, c.height);
      ASSERT_TRUE(scaler.Scale(FormatOf(PixelLayout::kI420, c.width, c.height), bytes.data(), c.crop,
                               PixelOrder::kBgrx, image.data(), stride, c.out_width, c.out_height));
      const size_t luma = size_t(c.width) * c.height, chroma_offset = c.crop.top / 2 * c.width / 2 + c.crop.left / 2;
      const uint8_t* planes[4] = {bytes.data() + c.crop.top * c.width + c.crop.left,
                                  bytes.data() + luma + chroma_offset, bytes.data() + luma * 5 / 4 + chroma_offset};
      const int strides[4] = {c.width, c.width / 2, c.width / 2};
      expected = Reference(planes, strides, AV_PIX_FMT_YUV420P, crop_width, crop_height, c.out_width, c.out_height);
    } else {
      const DecodedFrame frame = DecodedBars(c.decoded, c.width, c.height);
      ASSERT_TRUE(frame);
      ASSERT_TRUE(scaler.ScaleDecoded(frame.get(), c.crop, PixelOrder::kBgrx, image.data(), stride, c.out_width,
                                      c.out_height));
      const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(c.decoded);
      const uint8_t* planes[4] = {};
      for (int p = 0; p < 4 && frame->data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int x = c.crop.left >> (chroma ? descriptor->log2_chroma_w : 0);
        const int y = c.crop.top >> (chroma ? descriptor->log2_chroma_h : 0);
        const int pixel_bytes = c.decoded == AV_PIX_FMT_NV12 && p == 1 ? 2 : 1;
        planes[p] = frame->data[p] + y * frame->linesize[p] + x * pixel_bytes;
      }
      expected = Reference(planes, frame->linesize, c.decoded, crop_width, crop_height, c.out_width, c.out_height);
    }
    EXPECT_TRUE(image == expected);
    // The scaled picture shows: the bars' first colour (yellow) near the left, not black or garbage.
    const uint8_t* pixel = image.data() + (c.out_height / 4) * stride + 4;
    if (c.crop.left == 0) {
      EXPECT_TRUE(vgtest::video::ColourNear(pixel[2] << 16 | pixel[1] << 8 | pixel[0], vgtest::video::kBarColours[0]));
    }
  }
}

// The scaler picks libswscale's routines through the process-wide CPU flags, which every other user
// of FFmpeg in the process shares: making contexts, on several painters at once, leaves them as
// they were.
TEST(FrameScalerTest, MakingContextsLeavesTheProcesssCpuFlagsAsTheyWere) {
  av_force_cpu_flags(-1);  // as detected, whatever an earlier case left
  const int flags = av_get_cpu_flags();
  std::vector<std::thread> painters;
  for (int i = 0; i < 4; ++i) {
    painters.emplace_back([i] {
      for (int n = 0; n < 20; ++n) {
        FrameScaler scaler;
        EXPECT_TRUE(scaler.Prepare(FormatOf(PixelLayout::kI420, 1280, 720), RECT{0, 0, 1280, 720},
                                   PixelOrder::kBgrx, 640 + 16 * i, 360 + n));
      }
    });
  }
  for (std::thread& painter : painters) painter.join();
  EXPECT_EQ(av_get_cpu_flags(), flags);
}

}  // namespace
