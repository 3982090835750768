// The no-sound device (BASS_Init device 0): channels that play are consumed in real time into
// nothing, on the device's own thread, which runs from Start to Stop and sleeps while no channel
// plays. What it reads at a tick (the time since the previous one) counts as played over the
// following tick, so the position of a playing channel moves smoothly, a tick behind what was read.
//
// Threads: Start, Stop and Add from any thread (Start/Stop under the library's init lock); callers of
// Add hold no channel lock. The device thread reads each playing channel under that channel's lock
// without holding the device's lock; when it sorts out finished channels it takes a channel's lock
// under the device's lock, never the other way round. While nothing plays the device thread sleeps
// on wake_; Add wakes it, after releasing the device's lock, when it adds the first channel.
#pragma once

#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "bass_internal.h"

namespace bass_internal {

class NoSoundDevice {
 public:
  ~NoSoundDevice();
  void Start();
  void Stop();
  // A channel that was just set playing; dropped again once it stops, ends or is freed.
  void Add(std::shared_ptr<Channel> channel);

 private:
  void Run();
  // Waits one tick, or less when Stop is called; true when it was. While no channel plays it first
  // waits for one, and then sets *last, the time the next tick's reads are counted from, to now.
  bool StoppedWithinTick(vg::MutexLock& lock, SteadyTime* last) REQUIRES(mutex_);
  void ConsumeFor(double seconds);

  std::thread thread_;
  const std::shared_ptr<PlaybackDelay> delay_ = std::make_shared<PlaybackDelay>();
  std::vector<std::shared_ptr<Channel>> snapshot_;  // device thread only

  vg::Mutex mutex_;
  std::vector<std::shared_ptr<Channel>> playing_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Signalled by Stop and by the Add that ends an idle spell; the device thread waits on it between
  // ticks, and while no channel plays.
  std::condition_variable_any wake_;
};

}  // namespace bass_internal
