// Decodes one video stream with libavcodec and hands its pictures on as decoded; its writer
// (picture_writer.h) writes them into sample buffers as planar YUV 4:2:0 (I420 or YV12) or as
// bottom-up RGB32 where a buffer is asked for. Pictures leave it upright: a stream whose display
// matrix turns or mirrors its pictures is decoded into pictures already turned, and its format
// carries the upright size. After a seek, pictures that end before the target are dropped; the
// first one kept is the picture that covers the target. An attached picture (cover art) is a
// stream of one still picture, shown from the start of each segment to its end.
//
// Threads: made on any thread; then used by one thread at a time (the stream's streaming thread,
// or the thread that seeks while that thread is stopped). libavcodec runs its own worker threads.
#pragma once

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dshow.h"
#include "codec_tag.h"
#include "ffmpeg_log.h"
#include "picture_orientation.h"
#include "picture_pool.h"
#include "picture_writer.h"

namespace dshow::source {

struct VideoFormat {
  int width = 0;  // upright
  int height = 0;
  AVRational sample_aspect{1, 1};  // shape of one pixel
  REFERENCE_TIME frame_time = 0;   // average time per picture, 0 when unknown
};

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
  // True for an attached picture: one picture that stands for the whole file.
  bool still() const { return still_; }

  // Forgets buffered pictures; pictures that end before `drop_before` are dropped from now on.
  // Packets before the key frame stamped `first_key` (the later of its presentation and decoding
  // stamps, in the stream's time base; AV_NOPTS_VALUE when not known) are not decoded at all: no picture from the target on can refer to them, and a demuxer
  // that starts earlier for the audio's pre-roll would otherwise decode a whole group of pictures
  // for nothing.
  void Flush(REFERENCE_TIME drop_before, int64_t first_key = AV_NOPTS_VALUE);

  // How far a picture's presentation may lie after its decoding: a key frame found by its decoding
  // stamp this much before a target is shown no later than the target.
  REFERENCE_TIME ReorderDelay() const;

  // Decodes `packet`, or drains the decoder when it is null. S_FALSE when the sink stopped.
  // A packet the decoder refuses is skipped.
  HRESULT Decode(const AVPacket* packet, const Sink& sink);

  // Names `file` in FFmpeg's messages about this decoder, its own worker threads' included; `file`
  // must outlive the decoder.
  void NameForLog(const char* file) { tag_.file = file; }

  // What writes this decoder's pictures upright into a buffer, for samples that write theirs when
  // asked (they may outlive the decoder).
  const std::shared_ptr<PictureWriter>& writer() const { return writer_; }

 private:
  VideoDecoder() = default;
  bool EndsBeforeTarget(const AVPacket& packet) const;
  bool BeforeFirstKey(const AVPacket& packet);
  Picture TimePicture(const AVFrame* frame) const;

  // Declared before codec_, which they serve and which is freed first.
  PicturePool pictures_;
  CodecTag tag_;
  AVCodecContext* codec_ = nullptr;
  AVRational time_base_{};
  REFERENCE_TIME file_start_ = 0;
  VideoFormat format_;
  std::shared_ptr<PictureWriter> writer_;
  bool still_ = false;
  REFERENCE_TIME drop_before_ = 0;
  REFERENCE_TIME next_start_ = 0;  // where the last picture ended: the start of one without a stamp
  int64_t first_key_ = AV_NOPTS_VALUE;  // packets are skipped until this key frame; NOPTS: none
  AVFrame* frame_ = nullptr;
};

}  // namespace dshow::source
