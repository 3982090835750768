#include "mixer_source.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

using bass_internal::Channel;
using bass_internal::ReadResult;
using bass_internal::SampleFormat;

namespace bassmix {

namespace {

AVSampleFormat SampleFormatOf(const SampleFormat& format) {
  if (format.flags & BASS_SAMPLE_FLOAT) return AV_SAMPLE_FMT_FLT;
  if (format.flags & BASS_SAMPLE_8BITS) return AV_SAMPLE_FMT_U8;
  return AV_SAMPLE_FMT_S16;
}

// The biggest single read of source data, in frames. Small pieces keep the source data in the cache
// between its copy out of the source and its conversion, and bound the input buffer.
constexpr int64_t kMaxReadFrames = 4096;
constexpr int64_t kMicroseconds = 1000000;

}  // namespace

void MixerSource::SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

MixerSource::MixerSource(std::shared_ptr<Channel> channel, DWORD flags, const SampleFormat& mixer_format)
    : channel_(std::move(channel)), flags_(flags), mixer_format_(mixer_format),
      // At full size from the start: reads happen on the output's thread, which should not wait for
      // memory.
      input_(size_t(kMaxReadFrames) * channel_->format().FrameBytes()) {}

std::unique_ptr<MixerSource> MixerSource::Create(std::shared_ptr<Channel> channel, DWORD flags,
                                                 const SampleFormat& mixer_format, int* error) {
  std::unique_ptr<MixerSource> source(new MixerSource(std::move(channel), flags, mixer_format));
  *error = source->Configure(static_cast<int>(source->channel_->format().freq));
  if (*error != BASS_OK) return nullptr;
  return source;
}

int MixerSource::Configure(int input_rate) {
  const SampleFormat& in = channel_->format();
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, static_cast<int>(in.chans));
  av_channel_layout_default(&out_layout, static_cast<int>(mixer_format_.chans));
  SwrContext* raw = nullptr;
  int result = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(mixer_format_.freq),
                                   &in_layout, SampleFormatOf(in), input_rate, 0, nullptr);
  std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (result < 0) return BASS_ERROR_FORMAT;
  swr_ = std::move(swr);
  input_rate_ = input_rate;
  DropBuffered();
  return swr_is_initialized(swr_.get()) ? BASS_OK : BASS_ERROR_FORMAT;
}

void MixerSource::DropBuffered() {
  // Re-initialising is the one way to empty the resampler; a custom matrix must be set again first.
  swr_close(swr_.get());
  const DWORD ins = channel_->format().chans, outs = mixer_format_.chans;
  bool downmix = (flags_ & BASS_MIXER_DOWNMIX) && ins > outs;
  // Equal counts map one to one without a matrix (which would cost a rematrix pass).
  if (!downmix && ins != outs) {
    std::vector<double> matrix(size_t(ins) * outs, 0.0);
    for (DWORD o = 0; o < outs; ++o) {
      if (ins == 1) matrix[o * ins] = 1.0;
      else if (o < ins) matrix[o * ins + o] = 1.0;
    }
    swr_set_matrix(swr_.get(), matrix.data(), static_cast<int>(ins));
  }
  swr_init(swr_.get());
  flushed_ = false;
}

int64_t MixerSource::InputFramesFor(DWORD output_frames) const {
  int64_t frames = (int64_t(output_frames) * input_rate_ + mixer_format_.freq - 1) / mixer_format_.freq;
  return std::clamp<int64_t>(frames, 1, kMaxReadFrames);
}

ReadResult MixerSource::ReadSource(DWORD frames) {
  const DWORD frame_bytes = channel_->format().FrameBytes();
  vg::MutexLock lock(channel_->mutex());
  if (channel_->IsFreed()) return ReadResult{BASS_ERROR_HANDLE};
  return channel_->ReadLocked(input_.data(), frames * frame_bytes);
}

void MixerSource::SetFlags(DWORD flags, DWORD mask) {
  mask &= BASS_MIXER_CHAN_PAUSE;
  flags_ = (flags_ & ~mask) | (flags & mask);
}

MixerSource::State MixerSource::Pull(float* out, DWORD frames, DWORD* got) {
  *got = 0;
  if (flags_ & BASS_MIXER_CHAN_PAUSE) return channel_->IsFreed() ? State::kFreed : State::kActive;
  // A look at the source before converting: a position change or a new rate invalidates what the
  // converter holds.
  ReadResult peek = ReadSource(0);
  if (peek.error == BASS_ERROR_HANDLE) return State::kFreed;
  if (peek.epoch != epoch_) {
    epoch_ = peek.epoch;
    DropBuffered();
  }
  if (std::lround(peek.freq) != input_rate_ && Configure(int(std::lround(peek.freq))) != BASS_OK) {
    return State::kEnded;
  }
  volume_ = peek.volume;

  const DWORD chans = mixer_format_.chans;
  const uint8_t* no_input = input_.data();  // non-null with a count of 0: convert what is held
  uint8_t* to = reinterpret_cast<uint8_t*>(out);
  int produced = std::max(0, swr_convert(swr_.get(), &to, int(frames), &no_input, 0));
  State state = peek.error == BASS_ERROR_ENDED ? State::kEnded : State::kActive;
  while (state == State::kActive && DWORD(produced) < frames) {
    ReadResult read = ReadSource(static_cast<DWORD>(InputFramesFor(frames - produced)));
    if (read.error == BASS_ERROR_HANDLE) return State::kFreed;
    if (read.error != BASS_OK) {
      state = State::kEnded;
      break;
    }
    if (read.epoch != epoch_) {
      // The data just read follows a position change: what came before it in this pull is stale.
      epoch_ = read.epoch;
      DropBuffered();
      produced = 0;
    }
    if (read.bytes == 0) break;  // stalled
    const uint8_t* from = input_.data();
    to = reinterpret_cast<uint8_t*>(out + size_t(produced) * chans);
    int in_frames = int(read.bytes / channel_->format().FrameBytes());
    produced += std::max(0, swr_convert(swr_.get(), &to, int(frames) - produced, &from, in_frames));
  }
  if (state == State::kEnded && !flushed_ && DWORD(produced) < frames) {
    // The source's last samples still in the resampler's filter.
    to = reinterpret_cast<uint8_t*>(out + size_t(produced) * chans);
    produced += std::max(0, swr_convert(swr_.get(), &to, int(frames) - produced, nullptr, 0));
    flushed_ = true;
  }
  if (volume_ != 1.0f) {
    for (size_t i = 0, n = size_t(produced) * chans; i < n; ++i) out[i] *= volume_;
  }
  // What the resampler took in and has not given out yet is not heard yet either.
  channel_->SetHeldByReader(double(swr_get_delay(swr_.get(), kMicroseconds)) / kMicroseconds);
  *got = DWORD(produced);
  return state;
}

}  // namespace bassmix
