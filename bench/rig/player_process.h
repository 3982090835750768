// Starting the players under test as processes of their own, and what they did when: the rig's own
// hosts (this program with --host), its reference (--reference) and mpv as a peer player.
// Called by the rig's main thread; each call returns once the player has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_under_test.h"

namespace rig {

struct SeekEvent {
  int64_t ns = 0;
  int frame = 0;
};

struct PlayerEvents {
  bool ok = false;
  std::string error;
  int64_t open_ns = 0;  // the open (for mpv: its start)
  int64_t play_ns = 0;
  std::vector<SeekEvent> seeks;
  ProcessUsage usage;  // of the rig's own hosts (RunHostProcess)
};

PlayerEvents RunHostProcess(const HostOptions& options);
PlayerEvents RunReferenceProcess(uint32_t window, int seconds);

bool MpvInstalled();
// One mpv per window, each started idle and then told through its IPC socket to open its clip of
// `clips` (the open time), all at once, playing into its window (--wid) with sound to the default
// sink; ended `seconds` after the open. Seeks, when given, go to the first mpv, `seek_interval_ms`
// apart.
PlayerEvents RunMpv(const WindowClips& clips, const std::vector<uint32_t>& windows, int seconds,
                    const std::vector<int>& seek_frames, int seek_interval_ms);

}  // namespace rig
