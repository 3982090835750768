// demoplayer_bench: CPU time, peak memory and frames shown of the demo's way of playing (the host
// library with the video add-on, a decoding mixer pulled by the sound-server output, a 640 x 360
// video window) side by side with mpv, GStreamer's playbin and ffplay, on three clips made with the
// ffmpeg command line: 1080p30 H.264 + AAC, 720p30 VP9 + Opus and 2160p30 H.264 + AAC, 10 s each.
// Each player is a process of its own; its CPU is the user + system time the kernel counts for it,
// its memory its peak resident set. The players take turns within each round (demo, mpv, GStreamer,
// ffplay, then again), and each figure is the median of the rounds. Then eight 1080p streams in one
// host (eight_streams.h). Players that are not installed are skipped with a line saying so.
//
//   scripts/with-test-servers build/bench/demoplayer_bench [--rounds N] [--clips 1080p,720p,2160p]
//                                                          [--players demo,mpv,gstreamer,ffplay]
//                                                          [--only cpu|streams]
//
// Goals: CPU at most 0.75 of mpv's at 1080p and 720p; at 2160p every frame shown at no more CPU
// than mpv's; peak RSS no more than mpv's; eight streams with no frame skipped, no gap in the sound
// and the last window's first picture under 200 ms.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clip.h"
#include "eight_streams.h"
#include "host_under_test.h"
#include "measurement.h"
#include "players.h"
#include "report.h"
#include "window_probe.h"

namespace cpubench {
namespace {

constexpr int kClipSeconds = 10;
constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct ClipChoice {
  const char* key;
  const char* name;
  int width;
  int height;
  rig::ClipCodecs codecs;
  bool every_frame_goal;  // the goal at this size: every frame shown at no more CPU than mpv's
};
constexpr ClipChoice kClips[] = {
    {"1080p", "1080p30 H.264 + AAC", 1920, 1080, rig::ClipCodecs::kH264Aac, false},
    {"720p", "720p30 VP9 + Opus", 1280, 720, rig::ClipCodecs::kVp9Opus, false},
    {"2160p", "2160p30 H.264 + AAC", 3840, 2160, rig::ClipCodecs::kH264Aac, true},
};

struct Options {
  int rounds = 3;
  std::vector<std::string> clips = {"1080p", "720p", "2160p"};
  std::vector<Player> players = {std::begin(kPlayers), std::end(kPlayers)};
  bool cpu = true;
  bool streams = true;
};

void Usage() {
  std::fprintf(stderr,
               "usage: demoplayer_bench [--rounds N] [--clips 1080p,720p,2160p] [--players demo,mpv,gstreamer,ffplay]\n"
               "                        [--only cpu|streams]\n"
               "Run it under scripts/with-test-servers: it needs a display and a sound server.\n");
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  return items;
}

bool KnownClip(const std::string& key) {
  for (const ClipChoice& choice : kClips) {
    if (key == choice.key) return true;
  }
  return false;
}

bool ParsePlayers(const std::string& list, std::vector<Player>* players) {
  players->clear();
  for (const std::string& name : SplitList(list)) {
    const auto named = [&name](Player player) {
      std::string lower = PlayerName(player);
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      return lower == name;
    };
    const Player* found = std::find_if(std::begin(kPlayers), std::end(kPlayers), named);
    if (found == std::end(kPlayers)) return false;
    players->push_back(*found);
  }
  return !players->empty();
}

bool ParseOptions(const std::vector<std::string>& args, Options* options) {
  if (args.size() % 2) return false;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--rounds") {
      options->rounds = std::atoi(value.c_str());
      if (options->rounds < 1) return false;
    } else if (name == "--clips") {
      options->clips = SplitList(value);
      if (options->clips.empty() || !std::all_of(options->clips.begin(), options->clips.end(), KnownClip)) return false;
    } else if (name == "--players") {
      if (!ParsePlayers(value, &options->players)) return false;
    } else if (name == "--only" && (value == "cpu" || value == "streams")) {
      options->cpu = value == "cpu";
      options->streams = value == "streams";
    } else {
      return false;
    }
  }
  return true;
}

// The clip for `choice` (made when missing): a moving test pattern with the frame-number strip that
// the window probe reads, over a steady two-note tone with a beep every second.
std::string MakeClip(const ClipChoice& choice, rig::ClipSound sound) {
  rig::ClipSpec spec;
  spec.width = choice.width;
  spec.height = choice.height;
  spec.seconds = kClipSeconds;
  spec.sound = sound;
  spec.codecs = choice.codecs;
  spec.busy = true;
  std::string error;
  const std::string path = rig::MakeClip(spec, &error);
  if (path.empty()) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
  return path;
}

const ClipChoice& Choice(const std::string& key) {
  return *std::find_if(std::begin(kClips), std::end(kClips), [&key](const ClipChoice& c) { return key == c.key; });
}

// The first few frames that the window never showed, by number: whether a run lost its first
// picture, its last, or some in between tells a start-up delay from a player falling behind.
void PrintNeverSeen(const std::vector<int>& frames) {
  constexpr size_t kListed = 8;
  if (frames.empty()) return;
  std::printf(" (frames");
  for (size_t i = 0; i < frames.size() && i < kListed; ++i) std::printf(" %d", frames[i]);
  std::printf("%s)", frames.size() > kListed ? " ..." : "");
}

void PrintRun(const Clip& clip, int round, Player player, const PlayerRun& run) {
  std::printf("  %s, round %d, %s: ", clip.key.c_str(), round, PlayerName(player));
  if (!run.ok) {
    std::printf("failed: %s\n", run.error.c_str());
  } else {
    std::printf("%.2f CPU s, peak RSS %.1f MiB, shown %s, skipped %s", run.usage.cpu_seconds, run.usage.peak_rss_mib,
                run.shown ? std::to_string(*run.shown).c_str() : "?", run.skipped ? std::to_string(*run.skipped).c_str() : "?");
    PrintNeverSeen(run.never_seen);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Every round of every installed player on `choice`'s clip; false when the clip could not be made.
bool MeasureClip(const ClipChoice& choice, const Options& options, rig::WindowProbe* probe, ClipRuns* runs) {
  runs->clip = {choice.name, choice.key, MakeClip(choice, rig::ClipSound::kBeepsOverTone), kClipSeconds,
                kClipSeconds * rig::kClipFps};
  if (runs->clip.path.empty()) return false;
  std::vector<Player> players;
  for (Player player : options.players) {
    (PlayerInstalled(player) ? players : runs->not_installed).push_back(player);
  }
  for (int round = 1; round <= options.rounds; ++round) {
    for (Player player : players) {
      const PlayerRun run = Play(player, runs->clip, probe);
      PrintRun(runs->clip, round, player, run);
      runs->runs[player].push_back(run);
    }
  }
  PrintClip(*runs, choice.every_frame_goal);
  return true;
}

bool MeasureCpu(const Options& options) {
  std::string error;
  std::unique_ptr<rig::WindowProbe> probe = rig::WindowProbe::Open(1, kWidth, kHeight, &error);
  if (!probe) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
    return false;
  }
  std::vector<ClipRuns> clips;
  for (const std::string& key : options.clips) {
    ClipRuns runs;
    if (!MeasureClip(Choice(key), options, probe.get(), &runs)) return false;
    clips.push_back(std::move(runs));
  }
  PrintSummary(clips);
  return true;
}

bool MeasureStreams() {
  const ClipChoice& choice = Choice("1080p");
  const std::string first = MakeClip(choice, rig::ClipSound::kBeepsOverTone);
  const std::string others = first.empty() ? "" : MakeClip(choice, rig::ClipSound::kToneAlone);
  return !others.empty() && MeasureEightStreams(first, others, kClipSeconds);
}

int RunBench(const Options& options) {
  std::printf("demoplayer_bench: %ld cores, load averages %s; %d round(s), players alternating in each\n",
              sysconf(_SC_NPROCESSORS_ONLN), rig::LoadAverages().c_str(), options.rounds);
  std::printf("CPU = user + system time of the player's process; RSS = its peak resident set; figures are "
              "medians of the rounds\n");
  std::fflush(stdout);
  bool ok = !options.cpu || MeasureCpu(options);
  ok = (!options.streams || MeasureStreams()) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace cpubench

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--host") {
    rig::HostOptions host;
    if (!rig::ParseHostArguments({args.begin() + 1, args.end()}, &host)) return 2;
    return rig::RunHostUnderTest(host);
  }
  cpubench::Options options;
  if (!cpubench::ParseOptions(args, &options)) {
    cpubench::Usage();
    return 2;
  }
  return cpubench::RunBench(options);
}
