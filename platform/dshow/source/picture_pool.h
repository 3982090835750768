// PicturePool: the memory a video decoder decodes its pictures into, in place of libavcodec's own
// pool. Its buffers are page memory (page_memory.h): libavcodec's pool zeroes each new buffer, and
// the page faults of that first touch made a 1080p decoder's first pictures cost several times
// their decoding. A buffer comes back to the pool when the last frame referring to it lets go, and
// serves the next picture of the same size.
//
// Ownership: the pool owns the libavcodec buffer pool it hands buffers out of; buffers still out
// when the pool goes keep it alive until they come back. The codec context that the pool serves
// must be freed before the pool.
// Threads: a decoder's frame threads ask for buffers; mutex_ guards the pool and its size, and a
// buffer may come back on any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include "thread_annotations.h"

namespace dshow::source {

class PicturePool {
 public:
  PicturePool() = default;
  ~PicturePool();
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // Makes `codec`, before it is opened, take its pictures from this pool; its tag (codec_tag.h) must
  // name this pool. Codecs that cannot decode into their caller's memory keep libavcodec's buffers.
  void Serve(AVCodecContext* codec);

 private:
  static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  // Points `frame`'s planes into a buffer of the pool; false when it cannot.
  bool FillFrame(AVCodecContext* codec, AVFrame* frame);
  // A buffer of `bytes` from a pool of buffers of that size, made anew when the size changed.
  AVBufferRef* TakeBuffer(size_t bytes);

  vg::Mutex mutex_;
  AVBufferPool* pool_ GUARDED_BY(mutex_) = nullptr;
  size_t buffer_bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace dshow::source
