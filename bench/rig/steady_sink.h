// Keeps the sink at a small, steady latency for the whole measurement by playing silence into it
// from a low-latency stream of its own.
//
// Why: a null sink with no low-latency client renders up to two seconds ahead; when a player's
// stream then asks for less, the sink stops rendering until real time catches up, and for that
// while the monitor's data and the latency reported for it disagree by up to the whole lead (the
// first second of every run would be dated hundreds of milliseconds wrong). With this stream open
// the sink already runs at a latency below what the players ask for, as a sound card's would.
//
// Threads: the constructor and destructor run on one thread; the writing thread runs between them.
#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <string>
#include <thread>

namespace rig {

class SteadySink {
 public:
  SteadySink() = default;
  ~SteadySink();
  SteadySink(const SteadySink&) = delete;
  SteadySink& operator=(const SteadySink&) = delete;

  // Connects, starts the silence and waits until the sink has settled; false with *error set
  // when the server cannot be reached.
  bool Start(std::string* error);

 private:
  void WriteSilence();

  pa_simple* stream_ = nullptr;
  std::thread writer_;
  std::atomic<bool> stop_{false};
};

}  // namespace rig
