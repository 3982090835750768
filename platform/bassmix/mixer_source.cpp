#include "mixer_source.h"

#include <algorithm>
#include <cmath>

using bass_internal::Channel;
using bass_internal::ReadResult;
using bass_internal::SampleFormat;

namespace bassmix {

namespace {

// The biggest single read of source data, in frames. Small pieces keep the source data in the cache
// between its copy out of the source and its conversion, and bound the input buffer.
constexpr int64_t kMaxReadFrames = 4096;

}  // namespace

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
  auto converter = RateConverter::Create(channel_->format(), input_rate, mixer_format_,
                                         (flags_ & BASS_MIXER_DOWNMIX) != 0);
  if (!converter) return BASS_ERROR_FORMAT;
  converter_ = std::move(converter);
  input_rate_ = input_rate;
  flushed_ = false;
  return BASS_OK;
}

void MixerSource::DropBuffered() {
  converter_->Reset();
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
  int produced = converter_->Convert(input_.data(), 0, out, int(frames));  // what is held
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
    int in_frames = int(read.bytes / channel_->format().FrameBytes());
    produced += converter_->Convert(input_.data(), in_frames, out + size_t(produced) * chans, int(frames) - produced);
  }
  if (state == State::kEnded && !flushed_ && DWORD(produced) < frames) {
    // The source's last samples still in the resampler's filter.
    produced += converter_->Drain(out + size_t(produced) * chans, int(frames) - produced);
    flushed_ = true;
  }
  if (volume_ != 1.0f) {
    for (size_t i = 0, n = size_t(produced) * chans; i < n; ++i) out[i] *= volume_;
  }
  // What the resampler took in and has not given out yet is not heard yet either.
  channel_->SetHeldByReader(converter_->HeldSeconds());
  *got = DWORD(produced);
  return state;
}

}  // namespace bassmix
