#include "frame_scaler.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "thread_annotations.h"

namespace dshow::video {
namespace {

// Pictures of more source pixels than 1080p are scaled in slices.
constexpr int kSlicedFrom = 1920 * 1080;
constexpr int kMostScalerThreads = 4;

// Plane pointers and strides of the crop's top-left corner of a sample's frame. Bottom-up rows are
// walked with a negative stride from the last row in memory, which is the picture's first.
void PointAtCrop(const VideoFormat& format, const uint8_t* frame, const RECT& crop, AVFrame* planes) {
  const size_t width = size_t(format.buffer_width);
  const size_t height = size_t(format.buffer_height);
  auto* bytes = const_cast<uint8_t*>(frame);
  if (format.layout == PixelLayout::kRgb32) {
    const int stride = int(width * 4);
    if (format.bottom_up) {
      planes->data[0] = bytes + (height - 1 - size_t(crop.top)) * width * 4 + size_t(crop.left) * 4;
      planes->linesize[0] = -stride;
    } else {
      planes->data[0] = bytes + size_t(crop.top) * width * 4 + size_t(crop.left) * 4;
      planes->linesize[0] = stride;
    }
    return;
  }
  const size_t chroma_width = width / 2;
  const size_t chroma_height = (height + 1) / 2;
  uint8_t* luma = bytes;
  uint8_t* first_chroma = luma + width * height;
  uint8_t* second_chroma = first_chroma + chroma_width * chroma_height;
  uint8_t* u = format.layout == PixelLayout::kI420 ? first_chroma : second_chroma;
  uint8_t* v = format.layout == PixelLayout::kI420 ? second_chroma : first_chroma;
  const size_t chroma_offset = size_t(crop.top / 2) * chroma_width + size_t(crop.left / 2);
  planes->data[0] = luma + size_t(crop.top) * width + size_t(crop.left);
  planes->data[1] = u + chroma_offset;
  planes->data[2] = v + chroma_offset;
  planes->linesize[0] = int(width);
  planes->linesize[1] = planes->linesize[2] = int(chroma_width);
}

// Moves the planes of a decoded picture to the crop's top-left corner, by the pixel format's own
// subsampling and pixel size.
void MoveToCrop(const RECT& crop, AVFrame* planes) {
  const auto format = static_cast<AVPixelFormat>(planes->format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  int pixel_bytes[4] = {};
  av_image_fill_max_pixsteps(pixel_bytes, nullptr, descriptor);
  for (int p = 0; p < 4 && planes->data[p]; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int x = crop.left >> (chroma ? descriptor->log2_chroma_w : 0);
    const int y = crop.top >> (chroma ? descriptor->log2_chroma_h : 0);
    planes->data[p] += ptrdiff_t(y) * planes->linesize[p] + ptrdiff_t(x) * pixel_bytes[p];
  }
}

AVPixelFormat SourcePixelFormat(PixelLayout layout) {
  // I420 and YV12 differ only in plane order, which PointAtCrop has already put right.
  return layout == PixelLayout::kRgb32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
}

AVPixelFormat TargetPixelFormat(PixelOrder order) {
  return order == PixelOrder::kBgrx ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
}

void FreeNothing(void*, uint8_t*) {}

// Initialises `context` with libswscale told that gathered loads are slow, so that it takes its
// SSSE3 horizontal scalers rather than the AVX2 ones, which load every filter tap through a gather:
// on this project's test machines a 1080p picture scaled to 640 x 360 took 0.92 ms that way against
// 1.27 ms, and libswscale's share of a 1080p player's CPU fell from 19% to 14%. libswscale
// reads the CPU's flags, a process-wide setting, only while it initialises a context, so the flag is
// set for that call alone and the setting put back; the lock keeps two painters from putting back
// each other's. Anything else in the process that initialises FFmpeg code in that moment at most
// passes over a gathering routine too.
int InitPreferringSsse3(SwsContext* context) {
  static vg::Mutex cpu_flags_lock;
  vg::MutexLock lock(cpu_flags_lock);
  const int flags = av_get_cpu_flags();
  av_force_cpu_flags(flags | AV_CPU_FLAG_SLOW_GATHER);
  const int result = sws_init_context(context, nullptr, nullptr);
  av_force_cpu_flags(flags);
  return result;
}

// libswscale takes references on the frames it is given; memory that the caller keeps alive is lent
// to it through a buffer that frees nothing when the last reference goes.
AVBufferRef* Lend(uint8_t* memory) { return av_buffer_create(memory, 1, &FreeNothing, nullptr, 0); }

}  // namespace

int ScalerFilter(int width, int height, int out_width, int out_height) {
  return out_width < width || out_height < height ? SWS_AREA : SWS_BILINEAR;
}

int ScalerThreads(int width, int height) {
  if (int64_t(width) * height <= kSlicedFrom) return 1;
  const int cores = int(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMostScalerThreads);
}

FrameScaler::FrameScaler() : source_(av_frame_alloc()), target_(av_frame_alloc()) {}

FrameScaler::~FrameScaler() {
  sws_freeContext(context_);
  av_frame_free(&source_);
  av_frame_free(&target_);
}

bool FrameScaler::MakeContext(const Shape& shape) {
  if (context_ && shape == shape_) return true;
  sws_freeContext(context_);
  shape_ = Shape{};
  context_ = sws_alloc_context();
  if (!context_) return false;
  const int threads = ScalerThreads(shape.source_width, shape.source_height);
  const int flags = ScalerFilter(shape.source_width, shape.source_height, shape.width, shape.height);
  av_opt_set_int(context_, "srcw", shape.source_width, 0);
  av_opt_set_int(context_, "srch", shape.source_height, 0);
  av_opt_set_int(context_, "src_format", shape.source_format, 0);
  av_opt_set_int(context_, "dstw", shape.width, 0);
  av_opt_set_int(context_, "dsth", shape.height, 0);
  av_opt_set_int(context_, "dst_format", TargetPixelFormat(shape.order), 0);
  av_opt_set_int(context_, "sws_flags", flags, 0);
  av_opt_set_int(context_, "threads", threads, 0);
  if (InitPreferringSsse3(context_) < 0) {
    sws_freeContext(context_);
    context_ = nullptr;
    return false;
  }
  shape_ = shape;
  return true;
}

bool FrameScaler::Prepare(const VideoFormat& format, const RECT& crop, PixelOrder order, int width, int height) {
  return MakeContext(Shape{crop.right - crop.left, crop.bottom - crop.top, SourcePixelFormat(format.layout), width,
                           height, order});
}

bool FrameScaler::Scale(const VideoFormat& format, const uint8_t* frame, const RECT& crop, PixelOrder order,
                        uint8_t* out, int out_stride, int width, int height) {
  source_->format = SourcePixelFormat(format.layout);
  source_->width = crop.right - crop.left;
  source_->height = crop.bottom - crop.top;
  PointAtCrop(format, frame, crop, source_);
  source_->buf[0] = Lend(const_cast<uint8_t*>(frame));
  if (!source_->buf[0]) {
    av_frame_unref(source_);
    return false;
  }
  return ScaleSource(order, out, out_stride, width, height);
}

bool FrameScaler::ScaleDecoded(const AVFrame* frame, const RECT& crop, PixelOrder order, uint8_t* out,
                               int out_stride, int width, int height) {
  if (av_frame_ref(source_, frame) < 0) return false;
  source_->width = crop.right - crop.left;
  source_->height = crop.bottom - crop.top;
  MoveToCrop(crop, source_);
  return ScaleSource(order, out, out_stride, width, height);
}

bool FrameScaler::ScaleSource(PixelOrder order, uint8_t* out, int out_stride, int width, int height) {
  bool scaled = MakeContext(Shape{source_->width, source_->height, source_->format, width, height, order});
  if (scaled) {
    target_->format = TargetPixelFormat(order);
    target_->width = width;
    target_->height = height;
    target_->data[0] = out;
    target_->linesize[0] = out_stride;
    target_->buf[0] = Lend(out);
    scaled = target_->buf[0] && sws_scale_frame(context_, target_, source_) >= 0;
  }
  av_frame_unref(source_);
  av_frame_unref(target_);
  return scaled;
}

}  // namespace dshow::video
