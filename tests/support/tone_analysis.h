// Measurements on decoded audio for tests: a tone's frequency and level, and the lag that best
// aligns two signals. Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace vgtest {

// One channel of interleaved samples: channel `channel` of `channels`.
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel);

// Root-mean-square level.
double Rms(const std::vector<float>& samples);

// Frequency of a pure tone in Hz, from the mean spacing of its rising zero crossings (interpolated
// between samples). 0 when the signal has fewer than two crossings.
double ToneFrequency(const std::vector<float>& samples, int rate);

// Largest jump between neighbouring samples: a click or a gap in a tone shows up as a jump far above
// what the tone's own slope allows.
double MaxStep(const std::vector<float>& samples);

// Lag (in samples, within +-max_lag) at which `b` shifted by the lag best matches `a`: the normalised
// cross-correlation's peak. A positive lag means b[i + lag] lines up with a[i].
long BestLag(const std::vector<float>& a, const std::vector<float>& b, long max_lag);

// Largest absolute difference between a[i] and b[i + lag] over their overlap.
double MaxDifference(const std::vector<float>& a, const std::vector<float>& b, long lag);

}  // namespace vgtest
