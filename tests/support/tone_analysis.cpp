#include "tone_analysis.h"

#include <algorithm>
#include <cmath>

namespace vgtest {

std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

double Rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / samples.size());
}

double ToneFrequency(const std::vector<float>& samples, int rate) {
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      double at = (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return rate * (crossings - 1) / (last - first);
}

double MaxStep(const std::vector<float>& samples) {
  double step = 0;
  for (size_t i = 1; i < samples.size(); ++i) step = std::max(step, double(std::fabs(samples[i] - samples[i - 1])));
  return step;
}

namespace {

double CorrelationAt(const std::vector<float>& a, const std::vector<float>& b, long lag) {
  double dot = 0, energy_a = 0, energy_b = 0;
  for (long i = 0; i < long(a.size()); ++i) {
    long j = i + lag;
    if (j < 0 || j >= long(b.size())) continue;
    dot += double(a[i]) * b[j];
    energy_a += double(a[i]) * a[i];
    energy_b += double(b[j]) * b[j];
  }
  return energy_a > 0 && energy_b > 0 ? dot / std::sqrt(energy_a * energy_b) : 0;
}

}  // namespace

long BestLag(const std::vector<float>& a, const std::vector<float>& b, long max_lag) {
  long best = 0;
  double best_score = -2;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double score = CorrelationAt(a, b, lag);
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

double MaxDifference(const std::vector<float>& a, const std::vector<float>& b, long lag) {
  double worst = 0;
  for (long i = 0; i < long(a.size()); ++i) {
    long j = i + lag;
    if (j < 0 || j >= long(b.size())) continue;
    worst = std::max(worst, double(std::fabs(a[i] - b[j])));
  }
  return worst;
}

}  // namespace vgtest
