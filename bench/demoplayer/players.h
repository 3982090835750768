// The players that the CPU bench sets side by side. Each one runs as a process of its own and plays
// one clip to its end in a 640 x 360 picture, its sound going to the sound server's default sink:
//
//  kDemo     the demo's way: the host library with the add-on, a decoding mixer pulled by the
//            sound-server output (this program with --host, bench/rig/host_under_test.h), painting
//            into the probe's window.
//  kMpv      mpv with software decoding and its X11 output (MIT-SHM images scaled by libswscale),
//            painting into the probe's window.
//  kPlaybin  GStreamer's playbin through gst-launch-1.0, scaled to 640 x 360 and painted by
//            ximagesink (MIT-SHM) into a window of its own.
//  kFfplay   ffplay in a 640 x 360 window of its own.
//
// Frames shown and skipped, each counted where the player lets us see them:
//  demo, mpv  read back from the window (the clip's frame-number strip, bench/rig/window_probe.h):
//             shown = the clip's frames seen there, skipped = its frames never seen.
//  playbin    fpsdisplaysink's last report: shown = frames rendered; skipped = the clip's frames
//             not rendered (dropped at the sink, or already by the decoder, which skips frames when
//             the sink reports them late).
//  ffplay     its status line (-stats): "fd" counts the frames it dropped, early and late;
//             shown = the clip's frames less those.
//
// Called by the bench's main thread; each call returns once the player has ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "window_probe.h"

namespace cpubench {

enum class Player { kDemo, kMpv, kPlaybin, kFfplay };
inline constexpr Player kPlayers[] = {Player::kDemo, Player::kMpv, Player::kPlaybin, Player::kFfplay};

const char* PlayerName(Player player);
// The program the player needs on PATH ("" for the demo, which is this program).
const char* PlayerProgram(Player player);
bool PlayerInstalled(Player player);

struct Clip {
  std::string name;  // as printed: "1080p30 H.264 + AAC"
  std::string key;   // as chosen on the command line: "1080p"
  std::string path;
  int seconds = 0;
  int frames = 0;
};

struct PlayerRun {
  bool ok = false;
  std::string error;
  rig::ProcessUsage usage;
  std::optional<int> shown;  // none when the player's count could not be read
  std::optional<int> skipped;
  std::vector<int> never_seen;  // the skipped frames' numbers, where the window was read back
};

// Plays `clip` once with `player`; the probe's first window (640 x 360) is the picture of the demo
// and mpv. The probe polls during every run, whoever paints, so that each player meets the same load.
PlayerRun Play(Player player, const Clip& clip, rig::WindowProbe* probe);

}  // namespace cpubench
