// Decodes one audio stream with libavcodec to interleaved samples: 8-bit unsigned PCM for 8-bit
// sources, 16-bit PCM for 16-bit sources, 32-bit float for everything else, at the decoder's own
// rate and channel count. libswresample only interleaves and converts the sample format; it never
// resamples.
//
// Placement: the samples form one unbroken run on the file's clock, from time 0 of the file (or
// from a seek target) on, so that a sample lies at the same offset of the run whether decoding
// started at the beginning or after a seek. Each frame is placed against where the next sample is
// due: where its stamp lies later (audio that starts after the video, a hole in the timeline),
// silence fills the gap; where it lies earlier (pre-roll before a seek target, frames that
// overlap), the samples before the due one are dropped. After a start or a seek the first frame is
// placed exactly on its stamp; later frames only when their stamps stray by half a frame or more,
// so stamps that jitter or follow a codec's conventions never cut or pad the sound.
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

  // Forgets buffered data; the run of samples starts anew at `start` (graph time): samples before
  // it are dropped, and a stream whose first sample lies after it starts with silence.
  void Flush(REFERENCE_TIME start);

  // Decodes `packet`, or drains the decoder when it is null. S_FALSE when the sink stopped.
  // A packet the decoder refuses is skipped: a damaged packet must not end the stream.
  HRESULT Decode(const AVPacket* packet, const Sink& sink);

  // Names `file` in FFmpeg's messages about this decoder, its own worker threads' included; `file`
  // must outlive the decoder.
  void NameForLog(const char* file) { tag_.file = file; }

 private:
  AudioDecoder() = default;
  HRESULT DeliverFrame(const AVFrame* frame, const Sink& sink);
  // Graph time of the first sample of `frame`, rate `rate`, as its stamp says; for a frame without a
  // stamp, the end of the frame before it, or AV_NOPTS_VALUE when there is none.
  REFERENCE_TIME FrameStart(const AVFrame* frame, int rate) const;
  // Samples from the due one to where a frame stamped at `stamped` starts (negative: it starts
  // earlier), at `rate`; 0 once the run is under way and the difference is within what stamps may
  // stray.
  int64_t OffsetFromDue(REFERENCE_TIME stamped, int rate) const;
  // Graph time of the due sample; moves the run on by `frames` samples at `rate`.
  REFERENCE_TIME DueTime() const;
  void AdvanceDue(int64_t frames, int rate);
  // Delivers `frames` samples of silence in `format`. S_FALSE when the sink stopped.
  HRESULT DeliverSilence(int64_t frames, const AudioFormat& format, const Sink& sink);
  bool ConvertFrame(const AVFrame* frame, const AudioFormat& format);

  CodecTag tag_;  // outlives codec_, which carries it
  AVCodecContext* codec_ = nullptr;
  AVRational time_base_{};
  REFERENCE_TIME file_start_ = 0;
  AudioFormat format_;
  REFERENCE_TIME preroll_ = 0;

  // The run of samples: the next sample is due `due_samples_` samples at `due_rate_` after
  // `due_origin_` (graph time), counted in samples so that long runs gather no rounding. The origin
  // moves when the rate changes. `placed_` is false until the first frame after a start or a seek.
  REFERENCE_TIME due_origin_ = 0;
  int64_t due_samples_ = 0;
  int due_rate_ = 0;
  bool placed_ = false;
  int longest_frame_ = 0;  // samples in the longest frame decoded
  REFERENCE_TIME next_stamped_ = AV_NOPTS_VALUE;  // where the last frame ended by its stamp
  std::vector<uint8_t> silence_;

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
