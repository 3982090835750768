// What the rig makes of its recordings: events found in the sound and in the pictures, the offsets
// between them, and their summary figures. Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "monitor_recorder.h"
#include "player_process.h"
#include "window_probe.h"

namespace rig {

// When each beep began to be heard: a sample louder than `threshold` after 300 ms without one.
std::vector<int64_t> BeepOnsets(const Recording& recording, float threshold);

struct Gap {
  int64_t ns = 0;
  double ms = 0;
};
// Silences over 2 ms between the first and the last sound of a recording of continuous sound.
std::vector<Gap> SoundGaps(const Recording& recording);

// When the window turned white, from `from_ns` on: a host shows the first picture while paused, and
// a flash cued before Play is a still picture, not a played one, so it pairs with no beep.
std::vector<int64_t> FlashTimes(const std::vector<Sighting>& sightings, int64_t from_ns);

// For each flash, the beep heard nearest to it (within half a second) minus the flash, in ms.
std::vector<double> OffsetsMs(const std::vector<int64_t>& flashes, const std::vector<int64_t>& beeps);

struct Summary {
  int count = 0;
  double mean = 0;
  double spread = 0;  // standard deviation
  double min = 0;
  double max = 0;
  double largest_step = 0;  // between consecutive values
};
Summary Summarise(const std::vector<double>& values);
double Median(std::vector<double> values);

// From the open to the first picture of the clip in the window.
std::optional<double> FirstPictureMs(const std::vector<Sighting>& sightings, int64_t open_ns);

struct SeekResult {
  std::optional<double> ms;  // seek to the first picture at or just after the target; none if never
  bool exact = false;        // that picture is the target frame itself
};
std::vector<SeekResult> SeekResults(const std::vector<Sighting>& sightings, const std::vector<SeekEvent>& seeks);

// Frames never seen between pictures seen in order (a backward seek starts a new count).
int FramesSkipped(const std::vector<Sighting>& sightings);

}  // namespace rig
