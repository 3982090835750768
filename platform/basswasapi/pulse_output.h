// A shared-mode output on the sound server's default sink, fed by a procedure on its own thread.
//
// Threads: Open, Start, Stop and the destructor are called by one thread at a time (the API's lock).
// PulseAudio's callbacks run on the threaded main loop's thread and only signal, but for the timer
// that asks the server for timing reports while the output feeds.
// The feed thread waits (on the main loop's condition, signalled by the stream's write and state
// callbacks) for room in the server's buffer, calls the feed procedure without any lock held, and
// writes what it got. When the feed had less than there was room for, it waits for data to be put
// into a push stream (bass_internal::WaitForArrival), for at most a moment, before it asks again.
// Its buffer is sized by Open, so that it does not wait for memory while it feeds.
//
// Heard position: the feed procedure runs as this output's read (bass_internal::ReadingFor), and
// after each write the output notes the server's latency for its stream (what it holds plus the
// sink's own delay, pa_stream_get_latency; never less than what was just written), so that the
// channels read for it report the position being heard. From the start of a read to that note, what
// the read takes counts as unheard.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bass_internal.h"
#include "basswasapi.h"

namespace basswasapi {

class PulseOutput {
 public:
  PulseOutput(WASAPIPROC* proc, void* user) : proc_(proc), user_(user) {}
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects to the server and sets up a corked float stream on the default sink at its rate and
  // channel count (or `freq` / `chans` when non-zero) with a server buffer of `buffer_seconds`.
  // A BASS error code; never waits more than a few seconds.
  int Open(DWORD freq, DWORD chans, float buffer_seconds);
  void Info(BASS_WASAPI_INFO* info) const;
  int Start();
  void Stop(bool reset);

 private:
  bool WaitForContextLocked();
  bool WaitForStreamLocked();
  bool RunOperationLocked(pa_operation* operation);
  void Feed();
  void NoteLatencyLocked(size_t written);
  // The stream's latency now from the server's latest timing report, or nothing when that report is
  // older than the latest start or the indexes it gives are out of date.
  std::optional<double> ReportedLatencyLocked() const;
  // Asks for a fresh timing report at `at` (pa_rtclock time), and every kTimingRefreshUsec after it;
  // PA_USEC_INVALID: no more.
  void ScheduleTimingRefreshLocked(pa_usec_t at);

  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnWritable(pa_stream* stream, size_t bytes, void* self);
  static void OnTimingRefresh(pa_mainloop_api* api, pa_time_event* event, const struct timeval* at, void* self);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void OnSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);

  WASAPIPROC* const proc_;
  void* const user_;

  pa_threaded_mainloop* mainloop_ = nullptr;
  // Guarded by the main loop's lock.
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* timing_timer_ = nullptr;  // asks for timing reports while feeding
  struct timeval started_at_{};            // system time of the latest start (uncork)
  std::string sink_name_;
  pa_sample_spec sink_spec_{};
  bool sink_found_ = false;

  // Set by Open.
  pa_sample_spec spec_{};
  DWORD buffer_bytes_ = 0;

  std::thread feeder_;
  std::atomic<bool> feeding_{false};  // cleared by Stop; the feed thread checks it under the lock
  std::vector<uint8_t> buffer_;       // sized by Open; feed thread only while it runs
  const std::shared_ptr<bass_internal::PlaybackDelay> delay_ = std::make_shared<bass_internal::PlaybackDelay>();
};

}  // namespace basswasapi
