/*
 * Turns a recording's samples and a window's sightings into times and figures: beep onsets, gaps,
 * flashes, seek delays and skipped frames, which Summarise and Median can then condense. OffsetsMs
 * subtracts flash times from beep times, so both must come from one clock. No function keeps state
 * between calls. Those that walk sightings take them in time order and from a single window, as
 * each list from WindowProbe::Stop is.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rig {
namespace {

constexpr float kSilence = 0.005f;  // below any sample of the quiet tone but those at its zero crossings

// A fresh picture must show within this many frames of a seek's target to count as that seek's.
constexpr int kSeekFrameTolerance = 10;

}  // namespace

std::vector<int64_t> BeepOnsets(const Recording& recording, float threshold) {
  std::vector<int64_t> onsets;
  // In samples: 14400 at a rate of 48000.
  const int64_t quiet_needed = recording.rate * 3 / 10;
  // Starting this far back lets a loud sample at index 0 count as an onset.
  int64_t last_loud = -quiet_needed;
  for (int64_t i = 0; i < int64_t(recording.samples.size()); ++i) {
    if (std::fabs(recording.samples[i]) <= threshold) continue;
    if (i - last_loud >= quiet_needed) onsets.push_back(recording.TimeOf(i));
    // Moves on with every loud sample, so the zero crossings inside a beep are too short to start
    // another.
    last_loud = i;
  }
  return onsets;
}

std::vector<Gap> SoundGaps(const Recording& recording) {
  const std::vector<float>& samples = recording.samples;
  // The ends need ten times the silence level (0.05), so faint noise before and after the sound is
  // not taken for part of it. With nothing loud, first is the end and last the beginning, and the
  // loop below never runs.
  const auto loud = [](float sample) { return std::fabs(sample) > 10 * kSilence; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  std::vector<Gap> gaps;
  const int64_t shortest = recording.rate / 500;
  int64_t run_start = -1;
  for (auto it = first; it < last; ++it) {
    const int64_t i = it - samples.begin();
    if (std::fabs(*it) < kSilence) {
      if (run_start < 0) run_start = i;
      continue;
    }
    // At a rate of 48000 the limit is 96 samples: a run of 96 is passed over, one of 97 is
    // reported. The range ends on a loud sample, so a run still open is closed before the loop
    // ends.
    if (run_start >= 0 && i - run_start > shortest) {
      gaps.push_back({recording.TimeOf(run_start), 1000.0 * double(i - run_start) / recording.rate});
    }
    run_start = -1;
  }
  return gaps;
}

std::vector<int64_t> FlashTimes(const std::vector<Sighting>& sightings, int64_t from_ns) {
  std::vector<int64_t> flashes;
  bool white = false;
  for (const Sighting& seen : sightings) {
    if (seen.flash && !white && seen.ns >= from_ns) flashes.push_back(seen.ns);
    // Followed before from_ns too, so a flash already showing at that time is not counted when its
    // next sighting arrives.
    white = seen.flash;
  }
  return flashes;
}

std::vector<double> OffsetsMs(const std::vector<int64_t>& flashes, const std::vector<int64_t>& beeps) {
  std::vector<double> offsets;
  for (int64_t flash : flashes) {
    const auto nearest = std::min_element(beeps.begin(), beeps.end(), [flash](int64_t a, int64_t b) {
      return std::llabs(a - flash) < std::llabs(b - flash);
    });
    // A flash with no beep this near adds nothing, so the result can be shorter than `flashes`. A
    // beep 40 ms after its flash gives +40, one before it a negative offset.
    if (nearest != beeps.end() && std::llabs(*nearest - flash) < 500'000'000) {
      offsets.push_back(double(*nearest - flash) / 1e6);
    }
  }
  return offsets;
}

Summary Summarise(const std::vector<double>& values) {
  Summary summary;
  summary.count = int(values.size());
  if (values.empty()) return summary;
  summary.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
  double squares = 0;
  for (double value : values) squares += (value - summary.mean) * (value - summary.mean);
  // Divides by the full count, not by one less, so a single value has a spread of 0.
  summary.spread = std::sqrt(squares / double(values.size()));
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  summary.min = *low;
  summary.max = *high;
  for (size_t i = 1; i < values.size(); ++i) {
    summary.largest_step = std::max(summary.largest_step, std::fabs(values[i] - values[i - 1]));
  }
  return summary;
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::optional<double> FirstPictureMs(const std::vector<Sighting>& sightings, int64_t open_ns) {
  for (const Sighting& seen : sightings) {
    if (seen.ns >= open_ns && seen.frame >= 0) return double(seen.ns - open_ns) / 1e6;
  }
  return std::nullopt;
}

std::vector<SeekResult> SeekResults(const std::vector<Sighting>& sightings, const std::vector<SeekEvent>& seeks) {
  std::vector<SeekResult> results;
  for (size_t i = 0; i < seeks.size(); ++i) {
    // A seek owns the sightings up to the next seek, so a late picture is never credited to an
    // earlier one.
    const int64_t until = i + 1 < seeks.size() ? seeks[i + 1].ns : INT64_MAX;
    SeekResult result;
    for (const Sighting& seen : sightings) {
      if (seen.ns < seeks[i].ns || seen.ns >= until) continue;
      if (seen.frame < seeks[i].frame || seen.frame > seeks[i].frame + kSeekFrameTolerance) continue;
      result.ms = double(seen.ns - seeks[i].ns) / 1e6;
      result.exact = seen.frame == seeks[i].frame;
      break;
    }
    // Added even when no picture matched, which keeps results[i] paired with seeks[i].
    results.push_back(result);
  }
  return results;
}

int FramesSkipped(const std::vector<Sighting>& sightings) {
  int skipped = 0;
  int previous = -1;
  for (const Sighting& seen : sightings) {
    // Black strips and changes of the flash alone leave the count as it was. Frames 5, -1, 8 still
    // give two skipped.
    if (seen.frame < 0 || seen.frame == previous) continue;
    if (previous >= 0 && seen.frame > previous + 1) skipped += seen.frame - previous - 1;
    previous = seen.frame;
  }
  return skipped;
}

}  // namespace rig
