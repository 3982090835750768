#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>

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

// The plain product: std::complex's operator* checks for infinities and NaNs, which costs more
// than the transform's arithmetic itself.
std::complex<double> Times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// In-place radix-2 FFT of `x` (its size a power of two); `inverse` without the 1/n scaling.
void Fft(std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  std::vector<std::complex<double>> twiddles(n / 2);
  for (size_t k = 0; k < n / 2; ++k) twiddles[k] = std::polar(1.0, (inverse ? 2 : -2) * std::acos(-1.0) * double(k) / double(n));
  for (size_t length = 2; length <= n; length <<= 1) {
    const size_t stride = n / length;
    for (size_t start = 0; start < n; start += length) {
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> even = x[start + k];
        const std::complex<double> odd = Times(x[start + k + length / 2], twiddles[k * stride]);
        x[start + k] = even + odd;
        x[start + k + length / 2] = even - odd;
      }
    }
  }
}

// dot[lag + max_lag] = the sum over i of a[i] * b[i + lag], for every lag within +-max_lag, by
// the transform of the cross-correlation (zero-padded so that no product wraps around).
std::vector<double> CrossProducts(const std::vector<float>& a, const std::vector<float>& b, long max_lag) {
  size_t n = 1;
  while (n < a.size() + b.size()) n <<= 1;
  std::vector<std::complex<double>> fa(n), fb(n);
  std::copy(a.begin(), a.end(), fa.begin());
  std::copy(b.begin(), b.end(), fb.begin());
  Fft(fa, false);
  Fft(fb, false);
  for (size_t k = 0; k < n; ++k) fa[k] = Times(std::conj(fa[k]), fb[k]);
  Fft(fa, true);
  std::vector<double> dot(size_t(2 * max_lag + 1), 0.0);
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    if (lag >= long(b.size()) || -lag >= long(a.size())) continue;  // no overlap
    dot[size_t(lag + max_lag)] = fa[size_t((lag + long(n)) % long(n))].real() / double(n);
  }
  return dot;
}

// Sums of squares of every prefix: energy[k] is that of samples [0, k).
std::vector<double> PrefixEnergy(const std::vector<float>& samples) {
  std::vector<double> energy(samples.size() + 1, 0.0);
  for (size_t i = 0; i < samples.size(); ++i) energy[i + 1] = energy[i] + double(samples[i]) * samples[i];
  return energy;
}

}  // namespace

// The same peak as trying CorrelationAt at every lag, at the cost of three transforms: every lag's
// correlation is estimated from the transformed products and the overlaps' energies, and the lags
// whose estimate comes near the best are then measured exactly, so rounding never picks the lag.
// Overlaps holding almost none of either signal's energy, where the estimate's rounding would be
// large against the correlation, are measured exactly as well.
long BestLag(const std::vector<float>& a, const std::vector<float>& b, long max_lag) {
  constexpr double kEstimateMargin = 1e-5;  // far above the estimate's rounding, far below a lag's step
  constexpr double kWeakOverlap = 1e-9;     // share of the energies below which an overlap is measured
  const std::vector<double> dot = CrossProducts(a, b, max_lag);
  const std::vector<double> energy_a = PrefixEnergy(a), energy_b = PrefixEnergy(b);
  const double total = energy_a.back() * energy_b.back();
  if (total == 0) return -max_lag;  // a silent signal correlates with nothing: every lag scores 0
  std::vector<double> score(dot.size(), 0.0);
  std::vector<bool> measured(dot.size(), true);  // score is CorrelationAt's own value
  double best_estimate = -2;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const size_t at = size_t(lag + max_lag);
    const long first = std::max(0L, -lag);
    const long end = std::min(long(a.size()), long(b.size()) - lag);
    if (end > first) {
      const double ea = energy_a[size_t(end)] - energy_a[size_t(first)];
      const double eb = energy_b[size_t(end + lag)] - energy_b[size_t(first + lag)];
      if (ea * eb <= kWeakOverlap * total) {
        score[at] = CorrelationAt(a, b, lag);
      } else {
        score[at] = dot[at] / std::sqrt(ea * eb);
        measured[at] = false;
      }
    }
    best_estimate = std::max(best_estimate, score[at]);
  }
  long best = 0;
  double best_score = -2;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const size_t at = size_t(lag + max_lag);
    if (score[at] < best_estimate - kEstimateMargin) continue;
    const double exact = measured[at] ? score[at] : CorrelationAt(a, b, lag);
    if (exact > best_score) best_score = exact, best = lag;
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
