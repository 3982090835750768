/*
 * Runs one player under observation and turns what was seen and heard into figures. Measure fills
 * a Run with load, player events, window sightings and recorded sound; Analyse then reads that Run
 * without changing it. Both recorders start before the player and stop after it, so they cover the
 * whole run.
 */
#include "measurement.h"

#include <algorithm>
#include <fstream>

#include "clip.h"

namespace lipsync {
namespace {

// Above the tones of all `streams` summed in phase, below one stream's beep over the others' tones;
// and below full scale, where a sink of 16-bit samples clips their sum.
float BeepThreshold(int streams) {
  // Halfway between n tones and one beep over n-1 tones, until the 0.9 cap applies.
  return std::min(float(streams) * kToneLevel + (kBeepLevel - kToneLevel) / 2, 0.9f);
}

}  // namespace

bool Measure(const std::string& name, WindowProbe* probe, const std::function<PlayerEvents()>& play, Run* run,
             std::string* error) {
  run->name = name;
  run->load = LoadAverages();
  probe->Clear();
  MonitorRecorder recorder;
  if (!recorder.Start(error)) return false;
  probe->Start();
  run->events = play();
  run->sightings = probe->Stop();
  run->recording = recorder.Stop();
  return true;
}

Figures Analyse(const Run& run, double rig_offset_ms, bool continuous_sound) {
  Figures figures;
  const std::vector<int64_t> beeps = BeepOnsets(run.recording, BeepThreshold(int(run.sightings.size())));
  const std::vector<int64_t> flashes = FlashTimes(run.sightings.at(0), run.events.play_ns);
  figures.flashes = int(flashes.size());
  figures.beeps = int(beeps.size());
  figures.offsets_ms = OffsetsMs(flashes, beeps);
  // Taken off before summarising, so mean, min and max are corrected too: +12 with a rig offset of
  // +4 becomes +8.
  for (double& offset : figures.offsets_ms) offset -= rig_offset_ms;
  figures.offsets = Summarise(figures.offsets_ms);
  for (const std::vector<Sighting>& window : run.sightings) {
    if (const auto first = FirstPictureMs(window, run.events.open_ns)) figures.first_picture_ms.push_back(*first);
    figures.frames_skipped += FramesSkipped(window);
  }
  // Left unset otherwise, which the report shows as not looked for rather than none found.
  if (continuous_sound) figures.gaps = SoundGaps(run.recording);
  figures.seeks = SeekResults(run.sightings.at(0), run.events.seeks);
  return figures;
}

std::string LoadAverages() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace lipsync
