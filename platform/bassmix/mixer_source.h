// One source of a mixer: the source channel and the converter (rate_converter.h) that turns its
// data into the mixer's rate, channel layout and 32-bit float samples. With BASS_MIXER_DOWNMIX a
// source with more channels than the mixer gets the standard downmix.
//
// Threads: used only by its mixer, under the mixer's lock. Pull takes the source channel's lock for
// each read; it never calls anything else while holding it.
#pragma once

#include <memory>
#include <vector>

#include "bass_internal.h"
#include "bassmix.h"
#include "rate_converter.h"

namespace bassmix {

class MixerSource {
 public:
  // Null with *error set when the conversion cannot be set up.
  static std::unique_ptr<MixerSource> Create(std::shared_ptr<bass_internal::Channel> channel, DWORD flags,
                                             const bass_internal::SampleFormat& mixer_format, int* error);

  bass_internal::Channel& channel() const { return *channel_; }
  DWORD flags() const { return flags_; }
  // Changes the flags that may change while mixing (BASS_MIXER_CHAN_PAUSE).
  void SetFlags(DWORD flags, DWORD mask);

  enum class State { kActive, kEnded, kFreed };
  // Converts up to `frames` frames of the source into `out` (interleaved float, mixer layout, scaled
  // by the source's volume); *got is how many it wrote, fewer when the source stalls or ends.
  // kFreed: the source was freed and must leave the mixer.
  State Pull(float* out, DWORD frames, DWORD* got);
  // Drops what the converter holds (the mixer's position was set).
  void DropBuffered();

 private:
  MixerSource(std::shared_ptr<bass_internal::Channel> channel, DWORD flags,
              const bass_internal::SampleFormat& mixer_format);
  int Configure(int input_rate);
  // At most kMaxReadFrames: what one read of the source may ask for, and the size of input_.
  int64_t InputFramesFor(DWORD output_frames) const;
  // Reads into input_; `frames` is at most kMaxReadFrames (from InputFramesFor, or 0 for a look).
  bass_internal::ReadResult ReadSource(DWORD frames);

  const std::shared_ptr<bass_internal::Channel> channel_;
  DWORD flags_;
  const bass_internal::SampleFormat mixer_format_;
  std::unique_ptr<RateConverter> converter_;
  int input_rate_ = 0;
  uint32_t epoch_ = 0;
  bool flushed_ = false;  // the converter's tail was given out after the source ended
  float volume_ = 1;
  std::vector<uint8_t> input_;  // one read of source data, of up to kMaxReadFrames frames
};

}  // namespace bassmix
