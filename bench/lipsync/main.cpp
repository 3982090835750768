// lipsync_bench: lip sync, dropouts, first picture and seek latency of the add-on's hosts as a
// person sees and hears them, with mpv's figures beside them when mpv is installed.
//
//   scripts/with-test-servers build/bench/lipsync_bench [--seconds N] [--size WxH] [--no-mpv]
//
// It plays a flash-and-beep clip (clip.h) into windows it reads back through MIT-SHM
// (window_probe.h) while it records the sink's monitor (monitor_recorder.h), first with a reference
// of its own (reference_flasher.h), which gives the rig's own offset and spread, then with each
// player (host_under_test.h, player_process.h), and prints the figures with their goals (report.h).
// --seconds sets the length of each lip-sync and dropout run (60 by default; 10 for a quick check).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "clip.h"
#include "host_under_test.h"
#include "measurement.h"
#include "player_process.h"
#include "reference_flasher.h"
#include "report.h"
#include "steady_sink.h"

namespace lipsync {

// The rig's shared parts (bench/rig) are this bench's own vocabulary.
using namespace rig;

namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;
constexpr int kReferenceSeconds = 20;
// Targets of the seek runs: away from key frames and flashes, forward and back.
const std::vector<int> kSeekFrames = {315, 1236, 672, 1434, 177, 909};
constexpr int kSeekIntervalMs = 3000;
constexpr int kStreamsSeconds = 10;
// The host's own pause of its output in the hold run.
constexpr int kHoldMs = 3000;
constexpr int kHoldEveryMs = 5000;

struct Options {
  int seconds = 60;
  int width = 1280;
  int height = 720;
  bool mpv = true;
  bool busy = false;  // the clips' pictures are a moving pattern, not black (ClipSpec::busy)
  std::string only;  // "sync", "holds", "seeks" or "streams": that part alone; empty: all
};

// A player under test: one of the rig's hosts, or mpv when `host` is empty.
struct Player {
  std::string name;
  std::optional<HostOptions> host;
};

struct Clips {
  std::string beeps;       // silent between the beeps
  std::string tone;        // a steady tone between the beeps
  std::string tone_alone;  // the steady tone without beeps, for the windows after the first
};

void Usage() {
  std::fprintf(stderr, "usage: lipsync_bench [--seconds N] [--size WxH] [--no-mpv] [--busy]\n"
                       "                     [--only sync|holds|seeks|streams]\n"
                       "Run it under scripts/with-test-servers: it needs a display and a sound server.\n");
}

bool ParseOptions(const std::vector<std::string>& args, Options* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--no-mpv") {
      options->mpv = false;
    } else if (args[i] == "--busy") {
      options->busy = true;
    } else if (args[i] == "--seconds" && has_value) {
      options->seconds = std::atoi(args[++i].c_str());
      if (options->seconds < 5) return false;
    } else if (args[i] == "--only" && has_value) {
      options->only = args[++i];
      if (options->only != "sync" && options->only != "holds" && options->only != "seeks" && options->only != "streams")
        return false;
    } else if (args[i] == "--size" && has_value) {
      if (std::sscanf(args[++i].c_str(), "%dx%d", &options->width, &options->height) != 2 || options->width < 64 ||
          options->height < 64 || options->width % 2 || options->height % 2) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

Player Host(const std::string& name, HostWay way, int play_after_ms) {
  HostOptions host;
  host.way = way;
  host.play_after_ms = play_after_ms;
  host.seek_interval_ms = kSeekIntervalMs;
  return {name, host};
}

PlayerEvents Play(const Player& player, const WindowClips& clips, const std::vector<uint32_t>& windows, int seconds,
                  const std::vector<int>& seek_frames) {
  if (!player.host) return RunMpv(clips, windows, seconds, seek_frames, kSeekIntervalMs);
  HostOptions host = *player.host;
  host.clips = clips;
  host.windows = windows;
  host.seconds = seconds;
  host.seek_frames = seek_frames;
  return RunHostProcess(host);
}

std::vector<uint32_t> Windows(const WindowProbe& probe) {
  std::vector<uint32_t> windows;
  for (int i = 0; i < probe.count(); ++i) windows.push_back(probe.window(i));
  return windows;
}

bool MakeClips(const Options& options, Clips* clips) {
  ClipSpec spec;
  spec.width = options.width;
  spec.height = options.height;
  spec.busy = options.busy;
  // Long enough for a whole run, and for the seek targets whatever the run's length.
  spec.seconds = std::max(options.seconds, 50) + 10;
  std::string error;
  clips->beeps = MakeClip(spec, &error);
  spec.sound = ClipSound::kBeepsOverTone;
  if (!clips->beeps.empty()) clips->tone = MakeClip(spec, &error);
  spec.sound = ClipSound::kToneAlone;
  if (!clips->tone.empty()) clips->tone_alone = MakeClip(spec, &error);
  if (clips->tone_alone.empty()) std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
  return !clips->tone_alone.empty();
}

// The rig's own offset, from its reference; NaN when it could not be measured.
std::optional<double> MeasureReference(WindowProbe* probe) {
  Run run;
  std::string error;
  const uint32_t window = probe->window(0);
  const auto play = [window] { return RunReferenceProcess(window, kReferenceSeconds); };
  if (!Measure("reference: flashes when the sound server says its beep plays", probe, play, &run, &error)) {
    std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
    return std::nullopt;
  }
  const Figures figures = Analyse(run, 0.0, false);
  PrintReference(run, figures);
  if (!run.events.ok || figures.offsets.count < kReferenceSeconds / 2) {
    std::fprintf(stderr, "lipsync_bench: the reference gave too few events: %s\n", run.events.error.c_str());
    return std::nullopt;
  }
  return figures.offsets.mean;
}

// Plays each of `players` once under `probe`, prints each run and returns their rows.
std::vector<Row> MeasurePlayers(const std::vector<Player>& players, const std::string& what, const WindowClips& clips,
                                bool continuous_sound, int seconds, const std::vector<int>& seek_frames,
                                WindowProbe* probe, double rig_offset_ms) {
  std::vector<Row> rows;
  for (const Player& player : players) {
    Run run;
    std::string error;
    const std::vector<uint32_t> windows = Windows(*probe);
    const std::string name = what.empty() ? player.name : player.name + ", " + what;
    const auto play = [&] { return Play(player, clips, windows, seconds, seek_frames); };
    if (!Measure(name, probe, play, &run, &error)) {
      std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
      continue;
    }
    const Figures figures = Analyse(run, rig_offset_ms, continuous_sound);
    PrintRun(run, figures);
    rows.push_back({name, run.load, figures});
  }
  return rows;
}

std::vector<Player> WithMpv(std::vector<Player> players, bool mpv) {
  if (mpv) players.push_back({"mpv", std::nullopt});
  return players;
}

// Lip sync over whole runs: the beeps in silence with every Play delay, then the steady tone,
// in which any silence is a dropout.
std::vector<Row> MeasureSync(const Clips& clips, int seconds, bool mpv, WindowProbe* probe, double rig_offset_ms) {
  const std::vector<Player> players = WithMpv(
      {Host("demo way (mixer -> output), Play at once", HostWay::kDemo, 0),
       Host("output reads the stream, Play at once", HostWay::kOutput, 0),
       Host("output reads the stream, Play after 100 ms", HostWay::kOutput, 100),
       Host("output reads the stream, Play after 1500 ms", HostWay::kOutput, 1500)},
      mpv);
  std::vector<Row> rows =
      MeasurePlayers(players, "", WindowClips(clips.beeps), false, seconds, {}, probe, rig_offset_ms);
  const std::vector<Player> dropout_players =
      WithMpv({Host("demo way", HostWay::kDemo, 0), Host("output reads the stream", HostWay::kOutput, 0)}, mpv);
  const std::vector<Row> dropouts =
      MeasurePlayers(dropout_players, "steady tone", WindowClips(clips.tone), true, seconds, {}, probe, rig_offset_ms);
  rows.insert(rows.end(), dropouts.begin(), dropouts.end());
  return rows;
}

// The host holds its output (its own pause) for 3 s every 5 s: the picture must hold with the sound
// and the two go on in step when the output starts again.
std::vector<Row> MeasureHolds(const Clips& clips, int seconds, WindowProbe* probe, double rig_offset_ms) {
  Player player = Host("demo way, output held 3 s every 5 s", HostWay::kDemo, 0);
  player.host->hold_ms = kHoldMs;
  player.host->hold_every_ms = kHoldEveryMs;
  return MeasurePlayers({player}, "", WindowClips(clips.beeps), false, seconds, {}, probe, rig_offset_ms);
}

std::vector<Row> MeasureSeeks(const Clips& clips, bool mpv, WindowProbe* probe, double rig_offset_ms) {
  const std::vector<Player> players =
      WithMpv({Host("demo way", HostWay::kDemo, 0), Host("output reads the stream", HostWay::kOutput, 0)}, mpv);
  const int seconds = int(kSeekFrames.size() + 1) * kSeekIntervalMs / 1000;
  return MeasurePlayers(players, "seeks", WindowClips(clips.beeps), false, seconds, kSeekFrames, probe, rig_offset_ms);
}

// 1, 4 and 8 streams started together, each in a window of its own.
bool MeasureStreams(const Clips& clips, bool mpv, double rig_offset_ms, std::vector<Row>* rows) {
  for (int count : {1, 4, 8}) {
    std::string error;
    std::unique_ptr<WindowProbe> probe = WindowProbe::Open(count, kWindowWidth / 2, kWindowHeight / 2, &error);
    if (!probe) {
      std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
      return false;
    }
    const std::vector<Row> measured =
        MeasurePlayers(WithMpv({Host("demo way", HostWay::kDemo, 0)}, mpv), std::to_string(count) + " streams",
                       WindowClips(clips.tone, clips.tone_alone), true, kStreamsSeconds, {}, probe.get(),
                       rig_offset_ms);
    rows->insert(rows->end(), measured.begin(), measured.end());
  }
  return true;
}

int RunBench(const Options& options) {
  Clips clips;
  if (!MakeClips(options, &clips)) return 1;
  std::string error;
  SteadySink steady_sink;
  if (!steady_sink.Start(&error)) {
    std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<WindowProbe> probe = WindowProbe::Open(1, kWindowWidth, kWindowHeight, &error);
  if (!probe) {
    std::fprintf(stderr, "lipsync_bench: %s\n", error.c_str());
    return 1;
  }
  const bool mpv = options.mpv && MpvInstalled();
  std::printf("lipsync_bench: %s clips %dx%d %d fps H.264 + AAC 48 kHz; window %dx%d; runs of %d s; mpv %s\n",
              options.busy ? "busy" : "black", options.width, options.height, kClipFps, kWindowWidth, kWindowHeight,
              options.seconds, mpv ? "measured beside" : "not measured (not installed or --no-mpv)");
  const std::optional<double> rig_offset = MeasureReference(probe.get());
  if (!rig_offset) return 1;

  const auto wanted = [&](const char* part) { return options.only.empty() || options.only == part; };
  std::vector<Row> sync, seeks, streams;
  if (wanted("sync")) sync = MeasureSync(clips, options.seconds, mpv, probe.get(), *rig_offset);
  if (wanted("holds")) {
    const std::vector<Row> holds = MeasureHolds(clips, options.seconds, probe.get(), *rig_offset);
    sync.insert(sync.end(), holds.begin(), holds.end());
  }
  if (wanted("seeks")) seeks = MeasureSeeks(clips, mpv, probe.get(), *rig_offset);
  probe.reset();
  if (wanted("streams") && !MeasureStreams(clips, mpv, *rig_offset, &streams)) return 1;

  std::printf("\n\n==== summary (rig's own offset %+.1f ms taken off) ====\n", *rig_offset);
  PrintSyncTable(sync);
  PrintSeekTable(seeks);
  PrintStreamsTable(streams);
  return 0;
}

}  // namespace
}  // namespace lipsync

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--host") {
    lipsync::HostOptions host;
    if (!lipsync::ParseHostArguments({args.begin() + 1, args.end()}, &host)) return 2;
    return lipsync::RunHostUnderTest(host);
  }
  if (args.size() == 3 && args[0] == "--reference") {
    return lipsync::RunReferenceFlasher(uint32_t(std::stoul(args[1])), std::stoi(args[2]));
  }
  lipsync::Options options;
  if (!lipsync::ParseOptions(args, &options)) {
    lipsync::Usage();
    return 2;
  }
  return lipsync::RunBench(options);
}
