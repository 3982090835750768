#include "picture_pool.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "codec_tag.h"
#include "page_memory.h"

namespace dshow::source {
namespace {

// Planes start on, and rows are at least aligned to, the widest vector store of the CPUs that
// libavcodec is built for.
constexpr size_t kPlaneAlign = 64;
// Decoders may read a little past the end of a plane; libavcodec's own pool leaves as much.
constexpr size_t kPlaneSlack = 16 + kPlaneAlign;
// Widening the rows for their alignment stops here; a format that needs more keeps libavcodec's
// buffers.
constexpr int kMostWidenings = 16;

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// Where the planes of one picture lie in its buffer.
struct PlaneLayout {
  int linesize[4] = {};
  size_t offset[4] = {};
  int planes = 0;
  size_t bytes = 0;  // of the whole buffer
};

// The layout libavcodec asks of a picture of `frame`'s size and format: its dimensions rounded up as
// the codec needs, and rows widened, all planes alike, until each plane's row length meets its
// alignment (some decoders rely on the ratio of the planes' row lengths).
bool LayOut(AVCodecContext* codec, const AVFrame& frame, PlaneLayout* layout) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
  int width = frame.width;
  int height = frame.height;
  int row_align[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(codec, &width, &height, row_align);
  for (int widenings = 0;; ++widenings) {
    if (widenings == kMostWidenings || av_image_fill_linesizes(layout->linesize, format, width) < 0) return false;
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && layout->linesize[i] % std::max(row_align[i], 1) == 0;
    if (aligned) break;
    width += width & -width;  // the next multiple of a larger power of two
  }
  ptrdiff_t strides[4];
  size_t sizes[4];
  for (int i = 0; i < 4; ++i) strides[i] = layout->linesize[i];
  if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0) return false;
  size_t end = 0;
  for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
    layout->offset[i] = RoundUp(end, kPlaneAlign);
    end = layout->offset[i] + sizes[i] + kPlaneSlack;
    layout->planes = i + 1;
  }
  layout->bytes = end;
  return layout->planes > 0;
}

void FreeBlock(void* block, uint8_t*) { delete static_cast<vg::PageMemory*>(block); }

AVBufferRef* AllocateBlock(void*, size_t bytes) {
  auto* block = new (std::nothrow) vg::PageMemory(bytes);
  if (!block || block->empty()) {
    delete block;
    return nullptr;
  }
  AVBufferRef* buffer = av_buffer_create(block->data(), bytes, &FreeBlock, block, 0);
  if (!buffer) delete block;
  return buffer;
}

}  // namespace

PicturePool::~PicturePool() {
  vg::MutexLock lock(mutex_);
  av_buffer_pool_uninit(&pool_);  // buffers still out free themselves when they come back
}

void PicturePool::Serve(AVCodecContext* codec) {
  if (!(codec->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  codec->get_buffer2 = &PicturePool::GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // The callback takes its buffers under mutex_; telling libavcodec so keeps it from warning about a
  // callback of the caller's under frame threading.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int PicturePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  const CodecTag* tag = TagOf(codec);
  if (tag && tag->pictures && tag->pictures->FillFrame(codec, frame)) return 0;
  return avcodec_default_get_buffer2(codec, frame, flags);
}

bool PicturePool::FillFrame(AVCodecContext* codec, AVFrame* frame) {
  PlaneLayout layout;
  if (!LayOut(codec, *frame, &layout)) return false;
  frame->buf[0] = TakeBuffer(layout.bytes);
  if (!frame->buf[0]) return false;
  for (int i = 0; i < layout.planes; ++i) {
    frame->data[i] = frame->buf[0]->data + layout.offset[i];
    frame->linesize[i] = layout.linesize[i];
  }
  frame->extended_data = frame->data;
  return true;
}

AVBufferRef* PicturePool::TakeBuffer(size_t bytes) {
  vg::MutexLock lock(mutex_);
  if (!pool_ || buffer_bytes_ != bytes) {
    // A new picture size: the old pool goes once its buffers are back.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init2(bytes, nullptr, &AllocateBlock, nullptr);
    buffer_bytes_ = pool_ ? bytes : 0;
    if (!pool_) return nullptr;
  }
  return av_buffer_pool_get(pool_);
}

}  // namespace dshow::source
