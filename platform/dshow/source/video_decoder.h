// Decodes one video stream with libavcodec and writes its pictures into sample buffers as planar
// YUV 4:2:0 (I420 or YV12) or as bottom-up RGB32, converting with libswscale when the decoded
// layout or size differs from the connection's. After a seek, pictures that end before the target
// are dropped; the first one kept is the picture that covers the target.
//
// Threads: made on any thread; then used by one thread at a time (the stream's streaming thread,
// or the thread that seeks while that thread is stopped). libavcodec runs its own worker threads.
#pragma once

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "dshow.h"

namespace dshow::source {

enum class PictureLayout { kI420, kYV12, kRGB32 };

struct VideoFormat {
  int width = 0;
  int height = 0;
  AVRational sample_aspect{1, 1};  // shape of one pixel
  REFERENCE_TIME frame_time = 0;   // average time per picture, 0 when unknown
};

// Bytes of one picture of `width` x `height` in `layout`.
size_t PictureBytes(PictureLayout layout, int width, int height);

// A decoded picture; `frame` stays valid until the sink returns.
struct Picture {
  const AVFrame* frame = nullptr;
  REFERENCE_TIME start = 0;  // graph time
  REFERENCE_TIME stop = 0;
};

class VideoDecoder {
 public:
  // The sink takes each picture; returning false stops decoding (the pin is flushing).
  using Sink = std::function<bool(const Picture&)>;

  // Null when FFmpeg has no decoder for the stream or the stream has no picture size.
  static std::unique_ptr<VideoDecoder> Create(const AVStream* stream, REFERENCE_TIME file_start);
  ~VideoDecoder();

  const VideoFormat& format() const { return format_; }

  // Forgets buffered pictures; pictures that end before `drop_before` are dropped from now on.
  void Flush(REFERENCE_TIME drop_before);

  // Decodes `packet`, or drains the decoder when it is null. S_FALSE when the sink stopped.
  // A packet the decoder refuses is skipped.
  HRESULT Decode(const AVPacket* packet, const Sink& sink);

  // Writes `frame` into `buffer` (at least PictureBytes bytes) as `layout` at width x height.
  bool WritePicture(const AVFrame* frame, PictureLayout layout, int width, int height, uint8_t* buffer);

 private:
  VideoDecoder() = default;
  bool EndsBeforeTarget(const AVPacket& packet) const;
  // Scales `frame` into scaled_ (made or remade for `target` at width x height).
  bool ScaleIntoScratch(const AVFrame* frame, AVPixelFormat target, int width, int height);

  AVCodecContext* codec_ = nullptr;
  AVRational time_base_{};
  REFERENCE_TIME file_start_ = 0;
  VideoFormat format_;
  REFERENCE_TIME drop_before_ = 0;
  SwsContext* scaler_ = nullptr;
  AVFrame* scaled_ = nullptr;  // what the scaler writes, with rows padded for its vector stores
  AVFrame* frame_ = nullptr;
};

}  // namespace dshow::source
