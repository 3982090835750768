#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bassmix.h"

using bass_internal::Channel;
using bass_internal::SampleFormat;

namespace bassmix {

namespace {

void FloatToS16(const float* in, size_t samples, int16_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    float scaled = std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(scaled));
  }
}

void FloatToU8(const float* in, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    float scaled = std::clamp(in[i] * 128.0f + 128.0f, 0.0f, 255.0f);
    out[i] = static_cast<uint8_t>(std::lrint(scaled));
  }
}

}  // namespace

Mixer::Mixer(const SampleFormat& format)
    : Channel(format, BASS_CTYPE_STREAM_MIXER),
      mix_((format.flags & BASS_SAMPLE_FLOAT) ? 0 : size_t(kBlockFrames) * format.chans),
      scratch_(size_t(kBlockFrames) * format.chans) {}

int Mixer::AddSourceLocked(std::shared_ptr<Channel> source, DWORD flags) {
  int error = BASS_OK;
  auto converter = MixerSource::Create(std::move(source), flags, format(), &error);
  if (!converter) return error;
  sources_.push_back(std::move(converter));
  return BASS_OK;
}

bool Mixer::RemoveSourceLocked(DWORD source) {
  auto it = std::find_if(sources_.begin(), sources_.end(),
                         [&](const auto& s) { return s->channel().handle() == source; });
  if (it == sources_.end()) return false;
  ReleaseClaim((*it)->channel());
  sources_.erase(it);
  return true;
}

bool Mixer::SourceFlagsLocked(DWORD source, DWORD flags, DWORD mask, DWORD* now) {
  auto it = std::find_if(sources_.begin(), sources_.end(),
                         [&](const auto& s) { return s->channel().handle() == source; });
  if (it == sources_.end()) return false;
  (*it)->SetFlags(flags, mask);
  *now = (*it)->flags();
  return true;
}

void Mixer::ReleaseClaim(Channel& source) {
  DWORD mine = handle();
  source.mixer().compare_exchange_strong(mine, 0);
}

Channel::Chunk Mixer::ProduceLocked(void* buffer, DWORD length) {
  const SampleFormat& out = format();
  const DWORD frame_bytes = out.FrameBytes();
  const DWORD frames = length / frame_bytes;
  auto* bytes = static_cast<uint8_t*>(buffer);

  bool all_ended = true;
  DWORD filled = 0;
  // Block by block, so that the buffers made with the mixer serve a read of any length.
  while (filled < frames) {
    const DWORD block = std::min(frames - filled, kBlockFrames);
    const DWORD got = MixBlockLocked(bytes + size_t(filled) * frame_bytes, block, &all_ended);
    filled += got;
    if (got < block) break;  // the sources have no more for now
  }
  if (filled == 0 && all_ended && (out.flags & BASS_MIXER_END)) return Chunk{0, true};
  if (out.flags & BASS_MIXER_NONSTOP) {
    // Never short: what the sources lack is silence.
    const int silence = (out.flags & BASS_SAMPLE_8BITS) ? 0x80 : 0;  // 0 is also 0.0f
    std::memset(bytes + size_t(filled) * frame_bytes, silence, size_t(frames - filled) * frame_bytes);
    filled = frames;
  }
  if (filled == 0) return Chunk{};  // stall: the reader's own buffer rides out the gap
  return Chunk{filled * frame_bytes, false};
}

DWORD Mixer::MixBlockLocked(uint8_t* out, DWORD frames, bool* all_ended) {
  const SampleFormat& format = this->format();
  const bool float_out = (format.flags & BASS_SAMPLE_FLOAT) != 0;
  float* mix = float_out ? reinterpret_cast<float*>(out) : mix_.data();
  const DWORD filled = MixLocked(mix, frames, all_ended);
  const size_t samples = size_t(filled) * format.chans;
  if (format.flags & BASS_SAMPLE_8BITS) FloatToU8(mix, samples, out);
  else if (!float_out) FloatToS16(mix, samples, reinterpret_cast<int16_t*>(out));
  return filled;
}

DWORD Mixer::MixLocked(float* mix, DWORD frames, bool* all_ended) {
  const DWORD chans = format().chans;
  DWORD filled = 0;  // frames of `mix` that hold data; beyond that it is not yet written
  for (size_t i = 0; i < sources_.size();) {
    // The first source that gives data writes straight into the sum; later ones are added to it.
    float* target = filled == 0 ? mix : scratch_.data();
    DWORD got = 0;
    MixerSource::State state = sources_[i]->Pull(target, frames, &got);
    if (state == MixerSource::State::kFreed) {
      sources_.erase(sources_.begin() + long(i));  // a freed source leaves the mix
      continue;
    }
    if (state == MixerSource::State::kActive) *all_ended = false;
    if (target != mix) {
      // Where this source has less than the others it counts as silence; where it has more, its
      // data is all there is.
      const size_t overlap = size_t(std::min(got, filled)) * chans;
      for (size_t s = 0; s < overlap; ++s) mix[s] += target[s];
      if (got > filled) {
        std::memcpy(mix + overlap, target + overlap, (size_t(got) * chans - overlap) * sizeof(float));
      }
    }
    filled = std::max(filled, got);
    ++i;
  }
  return filled;
}

int Mixer::SeekLocked(QWORD pos, DWORD mode, QWORD* reached) {
  if (mode != BASS_POS_BYTE) return BASS_ERROR_ILLPARAM;
  if (pos != 0) return BASS_ERROR_NOTAVAIL;
  // Back to the start: what the converters hold belongs to the old run.
  for (auto& source : sources_) source->DropBuffered();
  *reached = 0;
  return BASS_OK;
}

void Mixer::InfoLocked(BASS_CHANNELINFO* info) {
  Channel::InfoLocked(info);
  info->origres = 0;
}

void Mixer::OnFree() {
  // No call on this mixer can run any more (see Channel::OnFree); its sources may join other mixers.
  vg::MutexLock lock(mutex());
  for (auto& source : sources_) ReleaseClaim(source->channel());
  sources_.clear();
  std::vector<float>().swap(mix_);
  std::vector<float>().swap(scratch_);
}

}  // namespace bassmix
