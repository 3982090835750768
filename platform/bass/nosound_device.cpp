/*
 * Consumes playing channels in real time on one thread, which measures the time that really passed
 * at each tick and reads that much from each channel. Add fills playing_; Run copies it to
 * snapshot_ under the lock and ConsumeFor reads the copy without it, so Add need not wait for a
 * read.
 */
#include "nosound_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bass_internal {

namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
}

NoSoundDevice::~NoSoundDevice() { Stop(); }

void NoSoundDevice::Start() {
  vg::MutexLock lock(mutex_);
  // Stop leaves this set; a restarted thread would otherwise finish at once.
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void NoSoundDevice::Stop() {
  {
    vg::MutexLock lock(mutex_);
    stopping_ = true;
    playing_.clear();
  }
  wake_.notify_all();
  // Joined without the lock, which Run must take again before it can finish.
  if (thread_.joinable()) thread_.join();
}

void NoSoundDevice::Add(std::shared_ptr<Channel> channel) {
  bool was_idle = false;
  {
    vg::MutexLock lock(mutex_);
    was_idle = playing_.empty();
    // A channel listed twice would be read twice per tick and run at double speed.
    if (std::find(playing_.begin(), playing_.end(), channel) == playing_.end()) {
      playing_.push_back(std::move(channel));
    }
  }
  if (was_idle) wake_.notify_all();
}

void NoSoundDevice::Run() {
  auto last = std::chrono::steady_clock::now();
  vg::MutexLock lock(mutex_);
  while (!StoppedWithinTick(lock, &last)) {
    snapshot_ = playing_;
    lock.unlock();
    auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    ConsumeFor(seconds);
    delay_->Note(seconds, now);
    last = now;
    lock.lock();
    // Channels that stopped, ended or were freed leave the device.
    std::erase_if(playing_, [](const std::shared_ptr<Channel>& channel) {
      vg::MutexLock channel_lock(channel->mutex());
      return channel->IsFreed() || !channel->IsPlayingLocked();
    });
  }
  snapshot_.clear();
}

bool NoSoundDevice::StoppedWithinTick(vg::MutexLock& lock, SteadyTime* last) {
  if (playing_.empty()) {
    // Nothing to consume: sleep until a channel plays rather than tick, and count its time from then.
    while (playing_.empty() && !stopping_) wake_.wait(lock);
    *last = std::chrono::steady_clock::now();
  }
  // Fixed before the loop, so wake-ups in between do not lengthen the tick.
  const auto deadline = std::chrono::steady_clock::now() + kTick;
  while (!stopping_) {
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) return stopping_;
  }
  return true;
}

void NoSoundDevice::ConsumeFor(double seconds) {
  uint8_t sink[16384];
  ReadingFor device(*delay_);
  for (const auto& channel : snapshot_) {
    vg::MutexLock lock(channel->mutex());
    if (channel->IsFreed() || !channel->IsPlayingLocked()) continue;
    const SampleFormat& format = channel->format();
    // Rounded to whole frames before scaling to bytes: 0.01 s at 44100 Hz with 4-byte frames is
    // 441 frames, 1764 bytes.
    DWORD due = static_cast<DWORD>(std::lround(seconds * format.freq)) * format.FrameBytes();
    while (due > 0) {
      ReadResult read = channel->ReadLocked(sink, std::min<DWORD>(due, sizeof(sink)));
      if (read.error != BASS_OK) {
        channel->StopLocked();  // its data has ended
        break;
      }
      // No data for now, but not ended: the channel stays playing, and the rest of this tick's
      // share is not made up later.
      if (read.bytes == 0) break;
      due -= std::min(due, read.bytes);
    }
  }
}

}  // namespace bass_internal
