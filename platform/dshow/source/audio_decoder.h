// Decodes one audio stream with libavcodec to interleaved samples: 8-bit unsigned PCM for 8-bit
// sources, 16-bit PCM for 16-bit sources, 32-bit float for everything else, at the decoder's own
// rate and channel count. libswresample only interleaves and converts the sample format; it never
// resamples. After a seek, samples before the target are dropped, the block that straddles it is cut
// so that its first sample starts at the target or less than one sample after it.
//
// Sample positions: time 0 of a stream's samples is where the decoder's first sample lies when the
// file is decoded from its start (after the codec's initial padding or pre-skip), so that a frame
// decoded after a seek is placed where the same frame lies in a decode from the start, however the
// container stamps its packets (the stamp of the packet a frame came from, one ahead of it, or the
// first packet's stamp counted before the pre-skip). LearnTimeline finds that from the file's first
// frames. Containers that stamp in milliseconds cannot place a sample exactly; there the frames
// are made to end on the grid of their lengths (the length all frames have in common)
// counted from the end of the first frame; that places them exactly while the stamps err by less
// than half a grid step.
// Decoders whose output depends on earlier packets are fed from Preroll() before a seek target.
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
#include "codec_tag.h"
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

  // Decodes the first frames of `stream` (this decoder's stream) as read by `from_start`, a second
  // reader of the same file at its start, to learn where the decoder puts its samples. Without it
  // the stream's time stamps are taken as they are.
  void LearnTimeline(const AVStream* stream, class MediaFile& from_start);

  // How long before a seek target decoding must start for the first kept sample to be what a
  // decode from the start gives there: the codec's own seek pre-roll, at least a few frames for
  // the overlap of transform codecs and MPEG audio's bit reservoir.
  REFERENCE_TIME Preroll() const;

  // Forgets buffered data; samples before `drop_before` (graph time) are dropped from now on.
  void Flush(REFERENCE_TIME drop_before);

  // Decodes `packet`, or drains the decoder when it is null. S_FALSE when the sink stopped.
  // A packet the decoder refuses is skipped: a damaged packet must not end the stream.
  HRESULT Decode(const AVPacket* packet, const Sink& sink);

  // Names `file` in FFmpeg's messages about this decoder, its own worker threads' included; `file`
  // must outlive the decoder.
  void NameForLog(const char* file) { tag_.file = file; }

 private:
  AudioDecoder() = default;
  HRESULT DeliverFrame(const AVFrame* frame, const Sink& sink);
  // Graph time of the first sample of `frame`, rate `rate`.
  REFERENCE_TIME FrameStart(const AVFrame* frame, int rate) const;
  bool ConvertFrame(const AVFrame* frame, const AudioFormat& format);

  CodecTag tag_;  // outlives codec_, which carries it
  AVCodecContext* codec_ = nullptr;
  AVRational time_base_{};
  REFERENCE_TIME file_start_ = 0;
  AudioFormat format_;
  REFERENCE_TIME drop_before_ = 0;
  REFERENCE_TIME next_start_ = AV_NOPTS_VALUE;  // where the next block starts when a frame has no time
  REFERENCE_TIME preroll_ = 0;

  // Learnt by LearnTimeline. The decoder's first sample lies at `first_sample_` in the stream's
  // time base; in graph time it is where the stream begins, `stream_lead_` after the file.
  bool timeline_known_ = false;
  int64_t first_sample_ = 0;
  REFERENCE_TIME stream_lead_ = 0;
  // The frame grid: frames end `grid_origin_` samples (the end of the first frame) plus a multiple
  // of `grid_step_` samples after the first sample; 0 when the time base is fine enough to need none.
  int64_t grid_origin_ = 0;
  int grid_step_ = 0;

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
