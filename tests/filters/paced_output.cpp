/*
 * Keeps a frame count of playback: each tick derives the frames due from the time since the first
 * audio, reads up to a lead beyond them, then reports what is still unplayed. Gaps and holds are
 * subtracted from the frames due, so neither skips audio.
 */
#include "paced_output.h"

#include <algorithm>
#include <thread>

namespace vgtest {

PacedOutput::PacedOutput(HSTREAM mixer, double pace) : mixer_(mixer), pace_(pace), buffer_(2 * 4800) {}

bool PacedOutput::Tick() {
  const auto now = std::chrono::steady_clock::now();
  if (!started_) return Start(now);
  const double played = std::chrono::duration<double>(now - begin_).count() * kRate * pace_ - silence_ - held_;
  Fill(played + kAhead * kRate);
  if (double(read_) < played) {
    ++gaps_;
    // With 4800 frames read and 5000 due, 200 become silence, and the next tick counts on from
    // 4800.
    silence_ += played - double(read_);
  }
  const double heard = std::min(played, double(read_));
  delay_->Note((double(read_) - heard) / kRate / pace_, now);
  heard_seconds_ = heard / kRate;
  return error_ == BASS_OK;
}

bool PacedOutput::PlayFor(std::chrono::milliseconds length) {
  constexpr auto kTick = std::chrono::milliseconds(10);
  const auto begin = std::chrono::steady_clock::now();
  for (int tick = 1; std::chrono::steady_clock::now() - begin < length; ++tick) {
    // Absolute deadlines keep a late tick from delaying the later ones.
    std::this_thread::sleep_until(begin + tick * kTick);
    if (!Tick()) return false;
  }
  return true;
}

void PacedOutput::Hold() {
  held_at_ = std::chrono::steady_clock::now();
  delay_->Hold(held_at_);
}

void PacedOutput::Resume() {
  const auto now = std::chrono::steady_clock::now();
  held_ += std::chrono::duration<double>(now - held_at_).count() * kRate * pace_;
  delay_->Resume(now);
}

bool PacedOutput::Start(std::chrono::steady_clock::time_point now) {
  Fill(kAhead * kRate);
  // No audio yet is not a gap; the next tick tries again.
  if (read_ == 0) return error_ == BASS_OK;
  started_ = true;
  begin_ = now;
  delay_->Note(double(read_) / kRate / pace_, now);
  return true;
}

void PacedOutput::Fill(double until) {
  bass_internal::ReadingFor reading(*delay_);
  while (double(read_) < until) {
    // The added 1 makes a fractional remainder request at least one frame; 4800 is the buffer's
    // capacity.
    const DWORD frames = static_cast<DWORD>(std::min(until - double(read_) + 1, 4800.0));
    const DWORD got = BASS_ChannelGetData(mixer_, buffer_.data(), frames * 8);
    if (got == ~DWORD{0}) error_ = BASS_ErrorGetCode();
    if (got == ~DWORD{0} || got == 0) return;
    read_ += got / 8;
  }
}

}  // namespace vgtest
