// The hosts under test, each run in a process of its own that the rig starts (its own program with
// --host): the host library set up as the demo sets it up, opening the clip once per window.
//
//  kDemo:   the demo's way (demoplayer/unit2.cpp): the add-on streams are sources of a decoding
//           mixer, and the sound-server output's feed procedure reads the mixer.
//  kOutput: a host that plays the add-on stream through the host library's output: the output's
//           feed procedure reads the add-on stream itself, no mixer between.
// Each window plays its clip of `clips` (WindowClips::ForWindow).
//
// Play (ATTRIB_PLAY 1) comes `play_after_ms` after the open; seeks (BASS_ChannelSetPosition, as the
// demo's track bar) follow every `seek_interval_ms`. With `hold_ms`, the host instead holds its
// output (BASS_WASAPI_Stop without a reset, then BASS_WASAPI_Start) for that long every
// `hold_every_ms`, as a host's own pause does. The process writes what it did and when to its
// standard output, one line each, times on the monotonic clock in nanoseconds:
//   open <ns>            just before the first stream is opened
//   play <ns>            just before Play is set
//   seek <ns> <frame>    just before a seek to the time of clip frame <frame>
//   hold <ns>, resume <ns>  just before the output is held, and just before it starts again
// and ends `seconds` after the open, freeing everything; with `until_end`, as soon as the first
// stream has been heard to its end (within 50 ms), `seconds` after the open at the latest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip.h"

namespace rig {

enum class HostWay { kDemo, kOutput };

struct HostOptions {
  HostWay way = HostWay::kDemo;
  WindowClips clips;
  std::vector<uint32_t> windows;  // one stream per window; kOutput plays one
  int play_after_ms = 0;
  int seconds = 60;
  std::vector<int> seek_frames;
  int seek_interval_ms = 3000;
  int hold_ms = 0;  // 0: the output is never held
  int hold_every_ms = 0;
  bool until_end = false;
};

// Runs in the host's process; its exit status (0 when every call succeeded).
int RunHostUnderTest(const HostOptions& options);

// The options as command-line words after --host, and back; Parse gives false on words it does
// not know.
std::vector<std::string> HostArguments(const HostOptions& options);
bool ParseHostArguments(const std::vector<std::string>& words, HostOptions* options);

}  // namespace rig
