#include "audio_decoder.h"

#include <algorithm>
#include <numeric>

#include "ffmpeg_time.h"
#include "media_file.h"

namespace dshow::source {
namespace {

AudioFormat FormatFor(AVSampleFormat decoded, int rate, int channels) {
  AVSampleFormat output = OutputSampleFormat(decoded);
  AudioFormat format;
  format.rate = rate;
  format.channels = channels;
  format.bits = av_get_bytes_per_sample(output) * 8;
  format.is_float = output == AV_SAMPLE_FMT_FLT;
  return format;
}

// Once the run is under way, a frame whose stamp strays from the due time by less than half the
// longest frame seen follows on without a cut or a pad: containers round their stamps, and stamp a
// codec's frames by conventions that place a frame's samples up to half a frame off (Vorbis'
// overlapping blocks, a stream's shortened last frame). A missing frame is a whole frame. A stamp
// that jumps further than kLongestJump is a broken timeline (a wrapped or reset clock) rather than
// a hole or an overlap, and the frame follows on as well.
constexpr REFERENCE_TIME kLongestJump = 60 * kUnitsPerSecond;
// Silence is delivered in blocks of at most this many seconds' worth.
constexpr int kSilenceBlockSeconds = 1;

// Decoding starts at least this long before a seek target: MPEG audio's bit reservoir reaches a few
// frames back and its filter bank carries over one frame; transform codecs overlap one frame.
constexpr REFERENCE_TIME kMinimumPreroll = kUnitsPerSecond / 5;
// Packets read from the start of the file to find the decoder's first frames.
constexpr int kTimelinePackets = 256;
constexpr int kTimelineFrames = 16;

struct FirstFrame {
  int64_t stamp;
  int samples;
};

// The first frames the decoder gives for `stream` as `file` reads it from its start. The stream's
// parameters are those found when the file was first opened.
std::vector<FirstFrame> DecodeFirstFrames(MediaFile& file, const AVStream* stream) {
  std::vector<FirstFrame> frames;
  const int index = stream->index;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ready = context && packet && frame && avcodec_parameters_to_context(context, stream->codecpar) >= 0;
  if (ready) {
    context->pkt_timebase = stream->time_base;
    ready = avcodec_open2(context, codec, nullptr) >= 0;
  }
  for (int i = 0; i < file.stream_count(); ++i) file.format()->streams[i]->discard = i == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  for (int read = 0; ready && read < kTimelinePackets && int(frames.size()) < kTimelineFrames; ++read) {
    const bool more = file.ReadPacket(packet) >= 0;
    if (more && packet->stream_index != index) {
      av_packet_unref(packet);
      continue;
    }
    avcodec_send_packet(context, more ? packet : nullptr);
    av_packet_unref(packet);
    while (int(frames.size()) < kTimelineFrames && avcodec_receive_frame(context, frame) >= 0) {
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE && frame->nb_samples > 0)
        frames.push_back({frame->best_effort_timestamp, frame->nb_samples});
      av_frame_unref(frame);
    }
    if (!more) break;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return frames;
}

}  // namespace

AVSampleFormat OutputSampleFormat(AVSampleFormat decoded) {
  switch (decoded) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_FLT;
  }
}

std::unique_ptr<AudioDecoder> AudioDecoder::Create(const AVStream* stream, REFERENCE_TIME file_start) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  std::unique_ptr<AudioDecoder> decoder(new AudioDecoder);
  decoder->codec_ = avcodec_alloc_context3(codec);
  decoder->frame_ = av_frame_alloc();
  if (!decoder->codec_ || !decoder->frame_) return nullptr;
  if (avcodec_parameters_to_context(decoder->codec_, stream->codecpar) < 0) return nullptr;
  decoder->codec_->pkt_timebase = stream->time_base;
  TagCodec(decoder->codec_, &decoder->tag_);
  if (avcodec_open2(decoder->codec_, codec, nullptr) < 0) return nullptr;

  AVSampleFormat decoded = decoder->codec_->sample_fmt;
  if (decoded == AV_SAMPLE_FMT_NONE) decoded = static_cast<AVSampleFormat>(stream->codecpar->format);
  int rate = decoder->codec_->sample_rate ? decoder->codec_->sample_rate : stream->codecpar->sample_rate;
  int channels = decoder->codec_->ch_layout.nb_channels ? decoder->codec_->ch_layout.nb_channels
                                                        : stream->codecpar->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0) return nullptr;
  decoder->format_ = FormatFor(decoded, rate, channels);
  decoder->time_base_ = stream->time_base;
  decoder->file_start_ = file_start;
  decoder->due_rate_ = rate;
  const int preroll_samples = stream->codecpar->seek_preroll;
  decoder->preroll_ = std::max(kMinimumPreroll, av_rescale(std::max(preroll_samples, 0), kUnitsPerSecond, rate));
  return decoder;
}

void AudioDecoder::LearnTimeline(const AVStream* stream, MediaFile& from_start) {
  const std::vector<FirstFrame> frames = DecodeFirstFrames(from_start, stream);
  if (frames.empty()) return;
  const int rate = format_.rate;
  first_sample_ = frames[0].stamp;
  // The first sample lies where its frame's stamp says, on the file's clock: after a late start, and
  // after the codec's pre-skip where the container stamps the first packet before it.
  stream_lead_ = ToReferenceTime(first_sample_, time_base_) - file_start_;
  timeline_known_ = true;
  // A tick of the time base longer than a sample: the stamps alone cannot place a sample.
  const bool coarse = int64_t(time_base_.num) * rate > time_base_.den;
  // After the first frame (which the initial padding may have shortened) every frame ends on a
  // multiple of what all frames seen have in common: their length, or the shortest block step of
  // a codec with blocks of several lengths.
  if (coarse && frames.size() >= 3) {
    int step = 0;
    for (size_t i = 1; i < frames.size(); ++i) step = std::gcd(step, frames[i].samples);
    grid_origin_ = frames[0].samples;
    grid_step_ = step;
  }
}

REFERENCE_TIME AudioDecoder::Preroll() const { return preroll_; }

REFERENCE_TIME AudioDecoder::FrameStart(const AVFrame* frame, int rate) const {
  const int64_t stamp = frame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE) return next_stamped_;
  if (!timeline_known_) return ToReferenceTime(stamp, time_base_) - file_start_;
  // Samples since the decoder's first one, put on the frame grid where the stamps are coarse.
  int64_t sample = av_rescale_q_rnd(stamp - first_sample_, time_base_, AVRational{1, rate}, AV_ROUND_NEAR_INF);
  // Frames end on the grid: the first frame too, whether the padding was cut from its start (as
  // when the file is read from its start) or not.
  if (grid_step_ > 0) {
    const int64_t end = sample + frame->nb_samples;
    const int64_t steps = av_rescale_rnd(end - grid_origin_, 1, grid_step_, AV_ROUND_NEAR_INF);
    sample = grid_origin_ + steps * grid_step_ - frame->nb_samples;
  }
  return stream_lead_ + av_rescale(sample, kUnitsPerSecond, rate);
}

AudioDecoder::~AudioDecoder() {
  swr_free(&resampler_);
  av_channel_layout_uninit(&converter_layout_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

void AudioDecoder::Flush(REFERENCE_TIME start) {
  avcodec_flush_buffers(codec_);
  due_origin_ = start;
  due_samples_ = 0;
  placed_ = false;
  next_stamped_ = AV_NOPTS_VALUE;
}

REFERENCE_TIME AudioDecoder::DueTime() const {
  return due_origin_ + av_rescale(due_samples_, kUnitsPerSecond, due_rate_);
}

void AudioDecoder::AdvanceDue(int64_t frames, int rate) {
  if (rate != due_rate_) {
    due_origin_ = DueTime();
    due_samples_ = 0;
    due_rate_ = rate;
  }
  due_samples_ += frames;
}

int64_t AudioDecoder::OffsetFromDue(REFERENCE_TIME stamped, int rate) const {
  const REFERENCE_TIME difference = stamped - DueTime();
  const int64_t offset = av_rescale_rnd(difference, rate, kUnitsPerSecond, AV_ROUND_NEAR_INF);
  if (placed_ && (2 * std::abs(offset) < longest_frame_ || std::abs(difference) > kLongestJump)) return 0;
  return offset;
}

HRESULT AudioDecoder::Decode(const AVPacket* packet, const Sink& sink) {
  if (avcodec_send_packet(codec_, packet) < 0 && packet) return S_OK;
  for (;;) {
    int result = avcodec_receive_frame(codec_, frame_);
    if (result < 0) return S_OK;  // EAGAIN: wants more; EOF: drained; else a damaged frame
    HRESULT hr = DeliverFrame(frame_, sink);
    av_frame_unref(frame_);
    if (hr != S_OK) return hr;
  }
}

HRESULT AudioDecoder::DeliverFrame(const AVFrame* frame, const Sink& sink) {
  // Some decoders (MP3) label the first frame after a rate change with the old rate and correct
  // the context only afterwards; the context is right once the frame is out.
  const int rate = codec_->sample_rate > 0 ? codec_->sample_rate : frame->sample_rate;
  const int channels = frame->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0 || frame->nb_samples <= 0) return S_OK;

  // A frame without a stamp follows the one before it (the later frames of a block that the container
  // stamped once), or starts the file. After a seek, until a stamped frame came, it cannot be
  // placed: it is pre-roll, dropped.
  REFERENCE_TIME stamped = FrameStart(frame, rate);
  if (stamped == AV_NOPTS_VALUE && due_origin_ == 0 && due_samples_ == 0) stamped = 0;
  if (stamped == AV_NOPTS_VALUE) return S_OK;
  next_stamped_ = stamped + av_rescale(frame->nb_samples, kUnitsPerSecond, rate);
  // Samples before the due one are dropped; a frame that starts later is preceded by silence.
  longest_frame_ = std::max(longest_frame_, frame->nb_samples);
  const int64_t offset = OffsetFromDue(stamped, rate);
  if (-offset >= frame->nb_samples) return S_OK;
  const int skip = static_cast<int>(std::max<int64_t>(-offset, 0));

  AudioFormat format = FormatFor(static_cast<AVSampleFormat>(frame->format), rate, channels);
  if (!ConvertFrame(frame, format)) return S_OK;
  placed_ = true;
  if (offset > 0) {
    const HRESULT hr = DeliverSilence(offset, format, sink);
    if (hr != S_OK) return hr;
  }
  AudioBlock block;
  block.format = format;
  block.start = DueTime();
  block.data = converted_.data() + static_cast<size_t>(skip) * format.block_align();
  block.frames = frame->nb_samples - skip;
  AdvanceDue(block.frames, rate);
  return sink(block) ? S_OK : S_FALSE;
}

HRESULT AudioDecoder::DeliverSilence(int64_t frames, const AudioFormat& format, const Sink& sink) {
  const int most = format.rate * kSilenceBlockSeconds;
  const size_t bytes = static_cast<size_t>(std::min<int64_t>(frames, most)) * format.block_align();
  // Unsigned 8-bit samples are silent at their middle value.
  silence_.assign(bytes, format.bits == 8 ? 0x80 : 0);
  while (frames > 0) {
    AudioBlock block;
    block.format = format;
    block.start = DueTime();
    block.data = silence_.data();
    block.frames = static_cast<int>(std::min<int64_t>(frames, most));
    frames -= block.frames;
    AdvanceDue(block.frames, format.rate);
    if (!sink(block)) return S_FALSE;
  }
  return S_OK;
}

bool AudioDecoder::ConvertFrame(const AVFrame* frame, const AudioFormat& format) {
  const auto input = static_cast<AVSampleFormat>(frame->format);
  const size_t bytes = static_cast<size_t>(frame->nb_samples) * format.block_align();
  converted_.resize(bytes);
  if (!av_sample_fmt_is_planar(input) && OutputSampleFormat(input) == input) {
    std::copy_n(frame->data[0], bytes, converted_.data());
    return true;
  }
  if (!resampler_ || converter_input_format_ != frame->format || !(converter_output_ == format) ||
      av_channel_layout_compare(&converter_layout_, &frame->ch_layout) != 0) {
    swr_free(&resampler_);
    av_channel_layout_uninit(&converter_layout_);
    if (av_channel_layout_copy(&converter_layout_, &frame->ch_layout) < 0) return false;
    // Same layout and rate on both sides: libswresample only converts and interleaves.
    if (swr_alloc_set_opts2(&resampler_, &converter_layout_, OutputSampleFormat(input), format.rate,
                            &converter_layout_, input, format.rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return false;
    }
    converter_input_format_ = frame->format;
    converter_output_ = format;
  }
  uint8_t* out[1] = {converted_.data()};
  int done = swr_convert(resampler_, out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                         frame->nb_samples);
  return done == frame->nb_samples;
}

}  // namespace dshow::source
