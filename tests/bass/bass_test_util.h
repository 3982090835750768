// Helpers for the host audio library tests: a fixture that starts and frees BASS around each test,
// sine generators in BASS's sample formats, and readers that collect a channel's output as floats.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bass.h"

namespace basstest {

// Starts the no-sound device for each test and frees everything after it.
class BassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode(); }
  void TearDown() override {
    BASS_PluginFree(0);
    BASS_Free();
  }
};

// `frames` frames of a sine per channel (channel c at hz[c], or silent when hz[c] is 0), level
// `amplitude`, starting at frame `first`, in the format that `flags` picks (8-bit, 16-bit or float).
inline std::vector<uint8_t> Sine(const std::vector<double>& hz, int rate, DWORD flags, long frames,
                                 double amplitude = 0.5, long first = 0) {
  const size_t chans = hz.size();
  const size_t bytes = (flags & BASS_SAMPLE_FLOAT) ? 4 : (flags & BASS_SAMPLE_8BITS) ? 1 : 2;
  std::vector<uint8_t> out(size_t(frames) * chans * bytes);
  for (long f = 0; f < frames; ++f) {
    for (size_t c = 0; c < chans; ++c) {
      double v = hz[c] == 0 ? 0 : amplitude * std::sin(2 * M_PI * hz[c] * double(first + f) / rate);
      size_t at = (size_t(f) * chans + c) * bytes;
      if (bytes == 4) {
        float s = float(v);
        std::memcpy(&out[at], &s, 4);
      } else if (bytes == 2) {
        auto s = int16_t(std::lrint(v * 32767));
        std::memcpy(&out[at], &s, 2);
      } else {
        out[at] = uint8_t(std::lrint(v * 127 + 128));
      }
    }
  }
  return out;
}

// Reads `channel` (with BASS_DATA_FLOAT) in pieces of `piece_bytes` until `frames` frames came or it
// gives nothing; returns interleaved floats.
inline std::vector<float> ReadFloats(DWORD channel, int chans, long frames, DWORD piece_bytes = 8192) {
  std::vector<float> out(size_t(frames) * chans);
  size_t have = 0;
  while (have < out.size()) {
    DWORD want = DWORD(std::min<size_t>(piece_bytes, (out.size() - have) * 4));
    DWORD got = BASS_ChannelGetData(channel, out.data() + have, want | BASS_DATA_FLOAT);
    if (got == DWORD(-1) || got == 0) break;
    have += got / 4;
  }
  out.resize(have);
  return out;
}

// Amplitude of a sine from its RMS level.
inline double Amplitude(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(2 * sum / samples.size());
}

}  // namespace basstest
