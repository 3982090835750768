// Converts one mixer source's samples to the mixer's rate and channel count, as interleaved 32-bit
// float. One implementation per platform: rate_converter_linux.cpp (libswresample) and
// rate_converter_windows.cpp (the system's Audio Resampler DSP).
//
// Channel mapping: with `downmix` a source with more channels than the mixer gets the standard
// downmix; otherwise source channel i goes to mixer channel i, and a mono source plays at full level
// on every mixer channel.
//
// Threads: not thread-safe; its MixerSource uses it under the mixer's lock, from whichever thread
// reads the mixer.
#pragma once

#include <cstdint>
#include <memory>

#include "bass_internal.h"

namespace bassmix {

class RateConverter {
 public:
  // Null when the conversion from `source` (at `source_rate`, which may differ from its own freq)
  // to `mixer` cannot be set up.
  static std::unique_ptr<RateConverter> Create(const bass_internal::SampleFormat& source, int source_rate,
                                               const bass_internal::SampleFormat& mixer, bool downmix);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Takes `in_frames` frames of source data at `in` (non-null; a count of 0 gives out only what is
  // held) and writes up to `max_out` frames to `out`; converted data that does not fit is held for
  // the next call. Returns the frames written.
  int Convert(const uint8_t* in, int in_frames, float* out, int max_out);
  // After the source's last data: writes what the converter's filter still holds, up to `max_out`
  // frames.
  int Drain(float* out, int max_out);
  // Forgets everything taken in and not given out.
  void Reset();
  // Seconds of source data taken in and not given out yet.
  double HeldSeconds() const;

 private:
  struct State;
  explicit RateConverter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace bassmix
