#include "frame_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace dshow::video {
namespace {

// Plane pointers and strides of the crop's top-left corner. Bottom-up rows are walked with a
// negative stride from the last row in memory, which is the picture's first.
struct SourcePlanes {
  const uint8_t* data[3] = {};
  int stride[3] = {};
};

SourcePlanes PlanesOf(const VideoFormat& format, const uint8_t* frame, const RECT& crop) {
  SourcePlanes planes;
  const size_t width = size_t(format.buffer_width);
  const size_t height = size_t(format.buffer_height);
  if (format.layout == PixelLayout::kRgb32) {
    const int stride = int(width * 4);
    if (format.bottom_up) {
      planes.data[0] = frame + (height - 1 - size_t(crop.top)) * width * 4 + size_t(crop.left) * 4;
      planes.stride[0] = -stride;
    } else {
      planes.data[0] = frame + size_t(crop.top) * width * 4 + size_t(crop.left) * 4;
      planes.stride[0] = stride;
    }
    return planes;
  }
  const size_t chroma_width = width / 2;
  const size_t chroma_height = (height + 1) / 2;
  const uint8_t* luma = frame;
  const uint8_t* first_chroma = luma + width * height;
  const uint8_t* second_chroma = first_chroma + chroma_width * chroma_height;
  const uint8_t* u = format.layout == PixelLayout::kI420 ? first_chroma : second_chroma;
  const uint8_t* v = format.layout == PixelLayout::kI420 ? second_chroma : first_chroma;
  const size_t chroma_offset = size_t(crop.top / 2) * chroma_width + size_t(crop.left / 2);
  planes.data[0] = luma + size_t(crop.top) * width + size_t(crop.left);
  planes.data[1] = u + chroma_offset;
  planes.data[2] = v + chroma_offset;
  planes.stride[0] = int(width);
  planes.stride[1] = planes.stride[2] = int(chroma_width);
  return planes;
}

AVPixelFormat SourcePixelFormat(PixelLayout layout) {
  // I420 and YV12 differ only in plane order, which PlanesOf has already put right.
  return layout == PixelLayout::kRgb32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
}

}  // namespace

int ScalerFilter(int width, int height, int out_width, int out_height) {
  return out_width < width || out_height < height ? SWS_AREA : SWS_BILINEAR;
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::Prepare(const VideoFormat& format, const RECT& crop, PixelOrder order, int width, int height) {
  const int crop_width = crop.right - crop.left;
  const int crop_height = crop.bottom - crop.top;
  const AVPixelFormat out_format = order == PixelOrder::kBgrx ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
  context_ = sws_getCachedContext(context_, crop_width, crop_height, SourcePixelFormat(format.layout), width, height,
                                  out_format, ScalerFilter(crop_width, crop_height, width, height), nullptr,
                                  nullptr, nullptr);
  return context_ != nullptr;
}

bool FrameScaler::Scale(const VideoFormat& format, const uint8_t* frame, const RECT& crop, PixelOrder order,
                        uint8_t* out, int out_stride, int width, int height) {
  if (!Prepare(format, crop, order, width, height)) return false;
  const int crop_height = crop.bottom - crop.top;
  const SourcePlanes planes = PlanesOf(format, frame, crop);
  uint8_t* out_planes[4] = {out, nullptr, nullptr, nullptr};
  const int out_strides[4] = {out_stride, 0, 0, 0};
  return sws_scale(context_, planes.data, planes.stride, 0, crop_height, out_planes, out_strides) == height;
}

}  // namespace dshow::video
