// PacedOutput: a host's sound output, simulated on the system clock, that plays a decoding mixer
// (the capture renderer's OutChan) through the host library's reader interface: it plays `pace`
// times the system clock's rate, keeps kAhead read ahead of what it plays and tells the host library
// how much it holds unplayed, so the mixer's heard position is what it has played. When what it has
// read runs out, it plays silence: a gap.
//
// Threads: one thread calls Tick, at most every few milliseconds; the rest from that thread too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bass.h"
#include "bass_internal.h"

namespace vgtest {

class PacedOutput {
 public:
  static constexpr double kRate = 48000;  // float stereo frames per second, the mixer's format
  static constexpr double kAhead = 0.1;   // seconds read ahead of what is played

  PacedOutput(HSTREAM mixer, double pace);

  // Plays on to now and reads to fill up again; false on a read error (BASS_ErrorGetCode says which).
  bool Tick();
  // Ticks every 10 ms for `length`; false when a read failed.
  bool PlayFor(std::chrono::milliseconds length);
  // The host holds the output (its own pause) from now until Resume: nothing plays, nothing is read,
  // and what the output holds stays unheard.
  void Hold();
  void Resume();

  int gaps() const { return gaps_; }
  double silence_seconds() const { return silence_ / kRate; }
  double heard_seconds() const { return heard_seconds_; }

 private:
  // Playing starts with the first audio.
  bool Start(std::chrono::steady_clock::time_point now);
  void Fill(double until);

  const HSTREAM mixer_;
  const double pace_;
  const std::shared_ptr<bass_internal::PlaybackDelay> delay_ = std::make_shared<bass_internal::PlaybackDelay>();
  std::vector<float> buffer_;
  bool started_ = false;
  std::chrono::steady_clock::time_point begin_;
  uint64_t read_ = 0;
  double silence_ = 0;  // frames of silence played in gaps
  double held_ = 0;     // frames the output did not play while the host held it
  std::chrono::steady_clock::time_point held_at_;
  int gaps_ = 0;
  int error_ = BASS_OK;
  double heard_seconds_ = 0;
};

}  // namespace vgtest
