// Decodes one audio stream with libavcodec to interleaved samples: 8-bit unsigned PCM for 8-bit
// sources, 16-bit PCM for 16-bit sources, 32-bit float for everything else, at the decoder's own
// rate and channel count. libswresample only interleaves and converts the sample format; it never
// resamples. After a seek, samples before the target are dropped, the block that straddles it is cut
// so that its first sample starts at the target or less than one sample after it.
//
// Threads: made on any thread; then used by one thread at a time (the stream's streaming thread,
// or the thread that seeks while that thread is stopped).
#pragma once

#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "dshow.h"
#include "ffmpeg_log.h"

namespace dshow::source {

struct AudioFormat {
  int rate = 0;
  int channels = 0;
  int bits = 0;  // 8, 16 or 32
  bool is_float = false;

  int block_align() const { return channels * bits / 8; }
  bool operator==(const AudioFormat&) const = default;
};

// A run of decoded samples; `data` stays valid until the sink returns.
struct AudioBlock {
  AudioFormat format;
  REFERENCE_TIME start = 0;  // graph time of the first sample
  const uint8_t* data = nullptr;
  int frames = 0;
};

class AudioDecoder {
 public:
  // The sink takes each decoded block; returning false stops decoding (the pin is flushing).
  using Sink = std::function<bool(const AudioBlock&)>;

  // Null when FFmpeg has no decoder for the stream. `file_start` is the file's first time stamp.
  static std::unique_ptr<AudioDecoder> Create(const AVStream* stream, REFERENCE_TIME file_start);
  ~AudioDecoder();

  // The format decoded samples will have, judged from the stream's parameters.
  const AudioFormat& format() const { return format_; }

  // Forgets buffered data; samples before `drop_before` (graph time) are dropped from now on.
  void Flush(REFERENCE_TIME drop_before);

  // Decodes `packet`, or drains the decoder when it is null. S_FALSE when the sink stopped.
  // A packet the decoder refuses is skipped: a damaged packet must not end the stream.
  HRESULT Decode(const AVPacket* packet, const Sink& sink);

  // Names `file` in FFmpeg's messages about this decoder, its own worker threads' included; `file`
  // must outlive the decoder.
  void NameForLog(const char* file) { NameForFfmpegLog(codec_, file); }

 private:
  AudioDecoder() = default;
  HRESULT DeliverFrame(const AVFrame* frame, const Sink& sink);
  bool ConvertFrame(const AVFrame* frame, const AudioFormat& format);

  AVCodecContext* codec_ = nullptr;
  AVRational time_base_{};
  REFERENCE_TIME file_start_ = 0;
  AudioFormat format_;
  REFERENCE_TIME drop_before_ = 0;
  REFERENCE_TIME next_start_ = AV_NOPTS_VALUE;  // where the next block starts when a frame has no time

  // Conversion state, rebuilt when the decoded frames' layout changes.
  SwrContext* resampler_ = nullptr;
  int converter_input_format_ = -1;
  AudioFormat converter_output_;
  AVChannelLayout converter_layout_{};
  std::vector<uint8_t> converted_;

  AVFrame* frame_ = nullptr;
};

// Output sample format for a decoder's sample format.
AVSampleFormat OutputSampleFormat(AVSampleFormat decoded);

}  // namespace dshow::source
