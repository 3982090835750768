/*
 * Records one run and turns it into figures. Measure brackets the player with the recorder and the
 * window probe and fills a Run; Analyse works from that Run alone, pairing the first window's
 * flashes with the beeps in the recording.
 */
#include "measurement.h"

#include <algorithm>
#include <fstream>

#include "clip.h"

namespace rig {
namespace {

// Halfway between the first stream's beep and the loudest the mix gets without it: its tone plus
// the quieter streams' tones (they have no beeps), all in phase.
float BeepThreshold(int streams) {
  // Three streams: 0.25 * 2 * 0.1 = 0.05 from the others, so the threshold is (0.8 + 0.1 + 0.05) /
  // 2 = 0.475; a single stream gives 0.45.
  const float others = kOtherStreamsVolume * float(streams - 1) * kToneLevel;
  return (kBeepLevel + kToneLevel + others) / 2;
}

}  // namespace

bool Measure(const std::string& name, WindowProbe* probe, const std::function<PlayerEvents()>& play, Run* run,
             std::string* error) {
  run->name = name;
  run->load = LoadAverages();
  probe->Clear();
  MonitorRecorder recorder;
  // The recorder starts before the probe, so a failure here leaves no probe running.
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
  // Must precede Summarise, so that the summary has the rig's offset removed too.
  for (double& offset : figures.offsets_ms) offset -= rig_offset_ms;
  figures.offsets = Summarise(figures.offsets_ms);
  for (const std::vector<Sighting>& window : run.sightings) {
    // A window without a picture adds no entry, so positions here need not match window numbers.
    if (const auto first = FirstPictureMs(window, run.events.open_ns)) figures.first_picture_ms.push_back(*first);
    figures.frames_skipped += FramesSkipped(window);
  }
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

}  // namespace rig
