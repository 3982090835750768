/*
 * Makes synthetic frames with known colours and the media types that describe them. One function
 * decides the colour at each position, and MakeBars writes it as RGB32 or converts it to planar
 * YUV. DecodedBars starts from the I420 result and has libswscale convert it into a padded
 * AVFrame. VideoType builds the matching format block, which FormatOf passes through the
 * renderer's own parser.
 */
#include "colour_bars.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace vgtest::video {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// Luma spans 16 to 235 and chroma 16 to 240, so the rounded results fit a byte. White gives 235,
// 128, 128 and red gives 81, 90, 240.
Yuv ToYuv(uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
  const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
  const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
  return {uint8_t(std::lround(y)), uint8_t(std::lround(u)), uint8_t(std::lround(v))};
}

uint32_t ColourAt(int x, int y, int width, int height) {
  // Integer division spreads the columns over indices 0 to 5 as long as x is below width. At
  // 320x180, columns 0 to 53 are yellow, column 54 starts cyan, and rows from 135 down are white.
  return y >= height * 3 / 4 ? kWhite : kBarColours[x * 6 / width];
}

}  // namespace

std::vector<uint8_t> MakeBars(PixelLayout layout, int width, int height, bool bottom_up) {
  if (layout == PixelLayout::kRgb32) {
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    for (int row = 0; row < height; ++row) {
      uint8_t* line = frame.data() + size_t(bottom_up ? height - 1 - row : row) * width * 4;
      for (int x = 0; x < width; ++x) {
        const uint32_t rgb = ColourAt(x, row, width, height);
        // Bytes go in blue, green, red order with the fourth left zero, so yellow is stored as 00
        // FF FF 00.
        line[x * 4 + 0] = rgb & 0xFF;
        line[x * 4 + 1] = (rgb >> 8) & 0xFF;
        line[x * 4 + 2] = (rgb >> 16) & 0xFF;
        line[x * 4 + 3] = 0;
      }
    }
    return frame;
  }
  // Chroma has half the resolution each way, with an odd height rounded up. A 320x180 frame has
  // 57600 luma bytes and two planes of 14400, 86400 in all.
  const int chroma_width = width / 2, chroma_height = (height + 1) / 2;
  std::vector<uint8_t> frame(size_t(width) * height + 2 * size_t(chroma_width) * chroma_height);
  uint8_t* luma = frame.data();
  uint8_t* first = luma + size_t(width) * height;
  uint8_t* second = first + size_t(chroma_width) * chroma_height;
  // I420 stores U before V, YV12 the reverse.
  uint8_t* u = layout == PixelLayout::kI420 ? first : second;
  uint8_t* v = layout == PixelLayout::kI420 ? second : first;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) luma[size_t(row) * width + x] = ToYuv(ColourAt(x, row, width, height)).y;
  }
  for (int row = 0; row < chroma_height; ++row) {
    for (int x = 0; x < chroma_width; ++x) {
      // Takes the top left pixel of each 2x2 block instead of an average, so neighbouring bars
      // don't blend.
      const Yuv yuv = ToYuv(ColourAt(x * 2, row * 2, width, height));
      u[size_t(row) * chroma_width + x] = yuv.u;
      v[size_t(row) * chroma_width + x] = yuv.v;
    }
  }
  return frame;
}

GUID SubtypeOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kI420:
      return MEDIASUBTYPE_I420;
    case PixelLayout::kYV12:
      return MEDIASUBTYPE_YV12;
    case PixelLayout::kRgb32:
      return MEDIASUBTYPE_RGB32;
  }
  return GUID_NULL;
}

VideoType::VideoType(PixelLayout layout, int width, int height, bool bottom_up, int aspect_x, int aspect_y) {
  const bool info2 = aspect_x != 0;
  // The new bytes are zero, so header fields not set below stay zero. The block must not be
  // resized once pbFormat points into it.
  block_.resize(info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER));
  type_.majortype = MEDIATYPE_Video;
  type_.subtype = SubtypeOf(layout);
  type_.formattype = info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  type_.bFixedSizeSamples = TRUE;
  type_.cbFormat = ULONG(block_.size());
  type_.pbFormat = block_.data();
  if (info2) {
    auto* header = reinterpret_cast<VIDEOINFOHEADER2*>(block_.data());
    header->dwPictAspectRatioX = DWORD(aspect_x);
    header->dwPictAspectRatioY = DWORD(aspect_y);
  }
  // source_rect and bitmap choose the header by formattype, so that has to be set before either is
  // called.
  source_rect() = {0, 0, width, height};
  BITMAPINFOHEADER& bmi = bitmap();
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  // A negative height marks top-down RGB rows. YUV heights stay positive whatever bottom_up says.
  bmi.biHeight = layout == PixelLayout::kRgb32 && !bottom_up ? -height : height;
  bmi.biPlanes = 1;
  bmi.biBitCount = layout == PixelLayout::kRgb32 ? 32 : 12;
  // For the YUV subtypes, the first GUID field holds the FOURCC.
  bmi.biCompression = layout == PixelLayout::kRgb32 ? BI_RGB : type_.subtype.Data1;
  type_.lSampleSize = ULONG(layout == PixelLayout::kRgb32 ? width * height * 4 : width * height * 3 / 2);
  bmi.biSizeImage = type_.lSampleSize;
}

VideoType::VideoType(const VideoType& other) : type_(other.type_), block_(other.block_) {
  // The copied pointer still refers to the other object's block, so it is redirected to this
  // one's.
  type_.pbFormat = block_.data();
}

BITMAPINFOHEADER& VideoType::bitmap() {
  if (type_.formattype == FORMAT_VideoInfo2) return reinterpret_cast<VIDEOINFOHEADER2*>(block_.data())->bmiHeader;
  return reinterpret_cast<VIDEOINFOHEADER*>(block_.data())->bmiHeader;
}

RECT& VideoType::source_rect() {
  if (type_.formattype == FORMAT_VideoInfo2) return reinterpret_cast<VIDEOINFOHEADER2*>(block_.data())->rcSource;
  return reinterpret_cast<VIDEOINFOHEADER*>(block_.data())->rcSource;
}

dshow::video::VideoFormat FormatOf(PixelLayout layout, int width, int height, bool bottom_up) {
  return *dshow::video::ParseVideoType(VideoType(layout, width, height, bottom_up).get());
}

bool ColourNear(uint32_t actual, uint32_t expected, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
    // The tolerance is inclusive and applies to each channel separately: at 16, 0xEF matches 0xFF
    // but 0xEE does not. The top byte is ignored.
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

void FreeDecodedFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

DecodedFrame DecodedBars(AVPixelFormat format, int width, int height) {
  const std::vector<uint8_t> bars = MakeBars(PixelLayout::kI420, width, height);
  DecodedFrame frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Needs format, width and height set first, as they determine the planes and row sizes it
  // allocates.
  if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
  const size_t luma = size_t(width) * height;
  // The offsets rely on even width and height, where each chroma plane is a quarter of the luma:
  // at 320x180 they are 0, 57600 and 72000.
  const uint8_t* planes[3] = {bars.data(), bars.data() + luma, bars.data() + luma + luma / 4};
  const int strides[3] = {width, width / 2, width / 2};
  SwsContext* convert = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format, SWS_POINT,
                                       nullptr, nullptr, nullptr);
  if (!convert) return nullptr;
  sws_scale(convert, planes, strides, 0, height, frame->data, frame->linesize);
  sws_freeContext(convert);
  return frame;
}

}  // namespace vgtest::video
