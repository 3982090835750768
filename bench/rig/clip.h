// The clips the rig plays, made with the ffmpeg command line on first use and kept beside the
// program (build/bench/bench_clips), so binaries never enter the repository.
//
// Picture: black; every whole second one white frame (the flash). A strip along the bottom eighth
// carries the frame's number plus one as a binary code of kCodeBits cells (white = 1, least
// significant bit on the left), so the rig recognises any frame, a seek's target included; an
// all-black strip is "no picture yet". Sound: a 20 ms 1 kHz beep starting at every whole second,
// at the flash's instant; silent otherwise, or over a steady quiet tone (440 and 587 Hz, kToneLevel
// at their peak) in the variant whose every gap in the recording is a dropout; or that tone alone,
// without beeps, for the windows the rig does not pair. A key frame every 2 s; H.264 + AAC in MP4,
// or VP9 + Opus in WebM; 48 kHz stereo.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace rig {

inline constexpr int kCodeBits = 12;
inline constexpr int kClipFps = 30;
inline constexpr int kClipRate = 48000;
inline constexpr float kBeepLevel = 0.8f;
inline constexpr float kToneLevel = 0.1f;
// With several streams, all but the first window's play the tone alone at this volume: the only
// beeps the rig hears are the first window's, whose flashes it pairs them with, and a gap in the
// mix is still a dropout. Streams that start together drift apart when some of them are starved
// at the start, so beeps of the others, in step with each other, would outweigh the first one's.
inline constexpr float kOtherStreamsVolume = 0.25f;

enum class ClipSound { kBeepsInSilence, kBeepsOverTone, kToneAlone };
enum class ClipCodecs { kH264Aac, kVp9Opus };

struct ClipSpec {
  int width = 1280;
  int height = 720;
  int seconds = 75;
  ClipSound sound = ClipSound::kBeepsInSilence;
  ClipCodecs codecs = ClipCodecs::kH264Aac;
  // Between the flashes a moving test pattern, dimmed below the flash threshold, in place of black:
  // as costly to decode as real video, where the black clip costs next to nothing.
  bool busy = false;
};

// Path of the clip for `spec`, made when missing; "" with *error set when ffmpeg fails.
std::string MakeClip(const ClipSpec& spec, std::string* error);

// What each window of a run plays: the first window's clip, whose beeps the rig pairs with its
// flashes, and the clip of every window after it.
struct WindowClips {
  WindowClips() = default;
  explicit WindowClips(const std::string& every) : first(every), others(every) {}
  WindowClips(std::string first_window, std::string later_windows)
      : first(std::move(first_window)), others(std::move(later_windows)) {}

  const std::string& ForWindow(size_t index) const { return index == 0 ? first : others; }

  std::string first;
  std::string others;
};

}  // namespace rig
