// One measured run: the windows cleared, the monitor recording and the windows polled while a
// player plays, then the figures made of what was seen and heard.
// Called by the rig's main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor_recorder.h"
#include "player_process.h"
#include "statistics.h"
#include "window_probe.h"

namespace rig {

struct Run {
  std::string name;
  std::string load;  // the machine's load averages when the run started
  PlayerEvents events;
  std::vector<std::vector<Sighting>> sightings;  // per window
  Recording recording;
};

// Runs `play` (which returns once the player has ended) under the probe and the recorder.
// False with *error set when the recorder cannot start.
bool Measure(const std::string& name, WindowProbe* probe, const std::function<PlayerEvents()>& play, Run* run,
             std::string* error);

struct Figures {
  int flashes = 0;
  int beeps = 0;
  std::vector<double> offsets_ms;  // sound minus picture, less the rig's own offset
  Summary offsets;
  std::vector<double> first_picture_ms;  // per window that showed the clip
  std::optional<std::vector<Gap>> gaps;  // only for a clip of continuous sound
  std::vector<SeekResult> seeks;
  int frames_skipped = 0;
};

// `rig_offset_ms`: the mean offset of the reference, taken off every offset. `continuous_sound`:
// the clip plays a steady tone between its beeps, so any silence is a gap.
Figures Analyse(const Run& run, double rig_offset_ms, bool continuous_sound);

std::string LoadAverages();

}  // namespace rig
