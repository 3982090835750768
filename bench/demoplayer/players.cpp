#include "players.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "host_under_test.h"
#include "mono_clock.h"
#include "player_process.h"

namespace cpubench {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// A player still running this long after its clip should have ended is ended, and its run fails.
constexpr int kGraceSeconds = 30;

// The frames of a clip of `frames` that the window showed, by their number in the code strip.
void CountSeen(const std::vector<rig::Sighting>& sightings, int frames, PlayerRun* run) {
  std::set<int> seen;
  for (const rig::Sighting& sighting : sightings) {
    if (sighting.frame >= 0 && sighting.frame < frames) seen.insert(sighting.frame);
  }
  run->shown = int(seen.size());
  for (int frame = 0; frame < frames; ++frame) {
    if (!seen.count(frame)) run->never_seen.push_back(frame);
  }
  run->skipped = int(run->never_seen.size());
}

// The number after the last `label` in `text`; none when `label` never appears.
std::optional<int> LastNumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.rfind(label);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(text.c_str() + at + label.size());
}

// `text` from the first `label` to the end of that line; "" when `label` never appears.
std::string LineFrom(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

// The last line of `text` that is not empty (a status line's updates end in '\r', not '\n').
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const size_t start = text.find_last_of("\r\n", end);
  const size_t first = start == std::string::npos ? 0 : start + 1;
  return text.substr(first, end + 1 - first);
}

// Runs `args` to its end, reading its output and its errors into *text.
PlayerRun RunProgram(const std::vector<std::string>& args, const Clip& clip, std::string* text) {
  PlayerRun run;
  const rig::Child child = rig::Spawn(args, rig::ChildOutput::kReadWithErrors);
  if (child.pid < 0) {
    run.error = "could not start " + args[0];
    return run;
  }
  *text = rig::ReadUntilEnd(child, rig::MonotonicNs() + int64_t(clip.seconds + kGraceSeconds) * 1'000'000'000);
  run.ok = rig::WaitSucceeded(child.pid, &run.usage);
  if (!run.ok) run.error = args[0] + " failed: " + LastLine(*text);
  return run;
}

PlayerRun PlayAsTheDemo(const Clip& clip, uint32_t window) {
  rig::HostOptions host;
  host.way = rig::HostWay::kDemo;
  host.clips = rig::WindowClips(clip.path);
  host.windows = {window};
  host.seconds = clip.seconds + kGraceSeconds;
  host.until_end = true;
  const rig::PlayerEvents events = rig::RunHostProcess(host);
  PlayerRun run;
  run.ok = events.ok;
  run.error = events.error;
  run.usage = events.usage;
  return run;
}

PlayerRun PlayWithMpv(const Clip& clip, uint32_t window) {
  std::string output;
  return RunProgram({"mpv", "--no-config", "--really-quiet", "--wid=" + std::to_string(window), "--vo=x11",
                     "--ao=pulse", "--hwdec=no", "--osc=no", "--osd-level=0", "--no-input-default-bindings",
                     "--input-terminal=no", clip.path},
                    clip, &output);
}

// A file URI of an absolute path: every byte but the unreserved ones and '/' percent-encoded.
std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// gst-launch reads its arguments as one pipeline description, so each bin is one quoted value. The
// filter scales to the picture's size before playbin's own conversion to the sink's format (caps in
// a bin description take a capsfilter: the bare shorthand is lost there). fpsdisplaysink reports
// with the first frame after each interval; an interval shorter than a frame makes it report with
// every frame, the last one included. A run whose sink did not get 640 x 360 pictures fails.
PlayerRun PlayWithPlaybin(const Clip& clip) {
  const std::string size = "width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight);
  const std::string filter = "video-filter=\"videoscale ! capsfilter caps=video/x-raw," + size + "\"";
  const std::string sink =
      "video-sink=\"fpsdisplaysink text-overlay=false fps-update-interval=10 video-sink=ximagesink\"";
  std::string output;
  PlayerRun run = RunProgram(
      {"gst-launch-1.0", "-v", "playbin", "uri=" + FileUri(clip.path), filter, sink, "audio-sink=pulsesink"}, clip,
      &output);
  const std::string scaled = "width=(int)" + std::to_string(kWidth) + ", height=(int)" + std::to_string(kHeight);
  if (run.ok && LineFrom(output, "ximagesink0.GstPad:sink: caps = ").find(scaled) == std::string::npos) {
    run.ok = false;
    run.error = "GStreamer's sink did not get 640x360 pictures";
  }
  run.shown = LastNumberAfter(output, "rendered: ");
  if (run.shown) run.skipped = clip.frames - *run.shown;
  return run;
}

PlayerRun PlayWithFfplay(const Clip& clip) {
  std::string output;
  PlayerRun run = RunProgram({"ffplay", "-autoexit", "-loglevel", "error", "-stats", "-x", std::to_string(kWidth),
                              "-y", std::to_string(kHeight), clip.path},
                             clip, &output);
  run.skipped = LastNumberAfter(output, "fd=");
  if (run.skipped) run.shown = clip.frames - *run.skipped;
  return run;
}

}  // namespace

const char* PlayerName(Player player) {
  switch (player) {
    case Player::kDemo: return "demo";
    case Player::kMpv: return "mpv";
    case Player::kPlaybin: return "GStreamer";
    case Player::kFfplay: return "ffplay";
  }
  return "";
}

const char* PlayerProgram(Player player) {
  switch (player) {
    case Player::kDemo: return "";
    case Player::kMpv: return "mpv";
    case Player::kPlaybin: return "gst-launch-1.0";
    case Player::kFfplay: return "ffplay";
  }
  return "";
}

bool PlayerInstalled(Player player) { return player == Player::kDemo || rig::OnPath(PlayerProgram(player)); }

PlayerRun Play(Player player, const Clip& clip, rig::WindowProbe* probe) {
  probe->Clear();
  probe->Start();
  PlayerRun run;
  switch (player) {
    case Player::kDemo: run = PlayAsTheDemo(clip, probe->window(0)); break;
    case Player::kMpv: run = PlayWithMpv(clip, probe->window(0)); break;
    case Player::kPlaybin: run = PlayWithPlaybin(clip); break;
    case Player::kFfplay: run = PlayWithFfplay(clip); break;
  }
  const std::vector<std::vector<rig::Sighting>> sightings = probe->Stop();
  if (player == Player::kDemo || player == Player::kMpv) CountSeen(sightings.at(0), clip.frames, &run);
  return run;
}

}  // namespace cpubench
