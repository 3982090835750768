// Records what the sound server plays into the sink, from the sink's monitor ("$PULSE_SINK.monitor",
// else the default sink's), as mono float at 48 kHz, and dates every sample on the monotonic clock
// with the latency that the server reports for the monitor taken off.
//
// Threads: Start and Stop are called by one thread; the recording thread reads between them.
#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rig {

struct Recording {
  int rate = 48000;
  std::vector<float> samples;
  // After each read: how many samples were read in all, and when the last of them entered the
  // monitor (the time of the read less the latency the server reported).
  struct Stamp {
    int64_t samples_read;
    int64_t ns;
  };
  std::vector<Stamp> stamps;

  // When sample `index` entered the monitor. Each stamp dates sample 0 by counting back; a read the
  // scheduler delayed dates it late, so the earliest date among the stamps within 100 ms is taken.
  int64_t TimeOf(int64_t index) const;
};

class MonitorRecorder {
 public:
  MonitorRecorder() = default;
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Connects and starts recording; false with *error set when the server or the monitor is missing.
  bool Start(std::string* error);
  Recording Stop();

 private:
  void Record();

  pa_simple* stream_ = nullptr;
  std::thread recorder_;
  std::atomic<bool> stop_{false};
  Recording recording_;  // written by the recording thread until it is joined
};

}  // namespace rig
