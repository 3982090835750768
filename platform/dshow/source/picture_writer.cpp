#include "picture_writer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace dshow::source {
namespace {

int ChromaSize(int luma) { return (luma + 1) / 2; }

// Where the planes of a picture of `layout` at `width` x `height` lie in `buffer` (at least
// PictureBytes bytes).
struct PlanesOfPicture {
  uint8_t* planes[4] = {};
  int strides[4] = {};
  int count = 0;
};

PlanesOfPicture PlanesIn(PictureLayout layout, int width, int height, uint8_t* buffer) {
  PlanesOfPicture result;
  if (layout == PictureLayout::kRGB32) {
    // Bottom-up rows, as RGB pictures with a positive height are laid out.
    result.planes[0] = buffer + static_cast<size_t>(height - 1) * width * 4;
    result.strides[0] = -width * 4;
    result.count = 1;
    return result;
  }
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(ChromaSize(width)) * ChromaSize(height);
  uint8_t* first = buffer + luma;
  uint8_t* second = first + chroma;
  result.planes[0] = buffer;
  result.planes[1] = layout == PictureLayout::kI420 ? first : second;  // U
  result.planes[2] = layout == PictureLayout::kI420 ? second : first;  // V
  result.strides[0] = width;
  result.strides[1] = result.strides[2] = ChromaSize(width);
  result.count = 3;
  return result;
}

}  // namespace

size_t PictureBytes(PictureLayout layout, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  if (layout == PictureLayout::kRGB32) return luma * 4;
  return luma + 2 * static_cast<size_t>(ChromaSize(width)) * ChromaSize(height);
}

PictureWriter::~PictureWriter() {
  sws_freeContext(scaler_);
  av_frame_free(&scaled_);
}

bool PictureWriter::ShowableAsDecoded(const AVFrame* frame, int width, int height) const {
  if (!orientation_.IsUpright() || frame->width != width || frame->height != height) return false;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // Palettes and bit-packed rows have no byte offset per pixel to crop at; a hardware frame's
  // planes are not in memory at all.
  const uint64_t unreadable = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
  return descriptor && !(descriptor->flags & unreadable) && sws_isSupportedInput(format) > 0 && frame->buf[0];
}

bool PictureWriter::Write(const AVFrame* frame, PictureLayout layout, int width, int height, uint8_t* buffer) {
  vg::MutexLock lock(mutex_);
  const PlanesOfPicture upright = PlanesIn(layout, width, height, buffer);
  if (orientation_.IsUpright()) return Convert(frame, layout, width, height, upright.planes, upright.strides);
  // Converted as decoded first, then turned upright plane by plane.
  const int decoded_width = orientation_.transpose ? height : width;
  const int decoded_height = orientation_.transpose ? width : height;
  unturned_.resize(PictureBytes(layout, decoded_width, decoded_height));
  const PlanesOfPicture decoded = PlanesIn(layout, decoded_width, decoded_height, unturned_.data());
  if (!Convert(frame, layout, decoded_width, decoded_height, decoded.planes, decoded.strides)) return false;
  const int pixel_bytes = layout == PictureLayout::kRGB32 ? 4 : 1;
  for (int p = 0; p < upright.count; ++p) {
    const int plane_width = p == 0 ? width : ChromaSize(width);
    const int plane_height = p == 0 ? height : ChromaSize(height);
    TurnPlane(decoded.planes[p], decoded.strides[p], upright.planes[p], upright.strides[p], plane_width,
              plane_height, pixel_bytes, orientation_);
  }
  return true;
}

bool PictureWriter::Convert(const AVFrame* frame, PictureLayout layout, int width, int height,
                            uint8_t* const planes[4], const int strides[4]) {
  const bool ready = layout != PictureLayout::kRGB32 && frame->format == AV_PIX_FMT_YUV420P &&
                     frame->width == width && frame->height == height;
  const AVFrame* picture = frame;
  if (!ready) {
    // libswscale writes whole vector blocks, past the end of a row whose width is not a multiple of
    // the block: it scales into rows padded for that, and only the picture's bytes reach the buffer.
    const AVPixelFormat target = layout == PictureLayout::kRGB32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
    if (!ScaleIntoScratch(frame, target, width, height)) return false;
    picture = scaled_;
  }
  const int plane_count = layout == PictureLayout::kRGB32 ? 1 : 3;
  for (int p = 0; p < plane_count; ++p) {
    const int bytes_per_row = layout == PictureLayout::kRGB32 ? width * 4 : p == 0 ? width : ChromaSize(width);
    const int rows = p == 0 ? height : ChromaSize(height);
    av_image_copy_plane(planes[p], strides[p], picture->data[p], picture->linesize[p], bytes_per_row, rows);
  }
  return true;
}

bool PictureWriter::ScaleIntoScratch(const AVFrame* frame, AVPixelFormat target, int width, int height) {
  if (!scaled_ || scaled_->width != width || scaled_->height != height || scaled_->format != target) {
    av_frame_free(&scaled_);
    scaled_ = av_frame_alloc();
    if (!scaled_) return false;
    scaled_->width = width;
    scaled_->height = height;
    scaled_->format = target;
    if (av_frame_get_buffer(scaled_, 0) < 0) {
      av_frame_free(&scaled_);
      return false;
    }
  }
  const auto source = static_cast<AVPixelFormat>(frame->format);
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, source, width, height, target,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  return sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, scaled_->data, scaled_->linesize) > 0;
}

}  // namespace dshow::source
