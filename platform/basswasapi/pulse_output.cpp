#include "pulse_output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace basswasapi {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Between the server's timing reports the library interpolates as if the stream played on, which is
// wrong while it runs dry or waits to start, so a fresh report is asked for this often while feeding.
constexpr pa_usec_t kTimingRefreshUsec = 100000;
// After a short feed, the longest wait before the feed procedure is asked again.
constexpr auto kShortFeedWait = std::chrono::milliseconds(2);

// Waits, main-loop lock held, until `done` holds or the deadline passes. Polls rather than waiting on
// the loop's condition so that a server that never answers cannot hang the caller.
template <typename Done>
bool PollLocked(pa_threaded_mainloop* mainloop, Done done) {
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pa_threaded_mainloop_unlock(mainloop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pa_threaded_mainloop_lock(mainloop);
  }
  return true;
}

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }

 private:
  pa_threaded_mainloop* mainloop_;
};

}  // namespace

PulseOutput::~PulseOutput() {
  Stop(true);
  if (!mainloop_) return;
  pa_threaded_mainloop_lock(mainloop_);
  if (timing_timer_) pa_threaded_mainloop_get_api(mainloop_)->time_free(timing_timer_);
  if (stream_) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(mainloop_);
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

int PulseOutput::Open(DWORD freq, DWORD chans, float buffer_seconds) {
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0) return BASS_ERROR_WASAPI;
  MainloopLock lock(mainloop_);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "basswasapi");
  if (!context_) return BASS_ERROR_WASAPI;
  pa_context_set_state_callback(context_, &OnContextState, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || !WaitForContextLocked()) {
    return BASS_ERROR_WASAPI;
  }
  // The default sink: the client's choice (PULSE_SINK) first, else the server's.
  if (const char* chosen = std::getenv("PULSE_SINK"); chosen && *chosen) {
    sink_name_ = chosen;
  } else if (!RunOperationLocked(pa_context_get_server_info(context_, &OnServerInfo, this))) {
    return BASS_ERROR_WASAPI;
  }
  if (sink_name_.empty() ||
      !RunOperationLocked(pa_context_get_sink_info_by_name(context_, sink_name_.c_str(), &OnSinkInfo, this)) ||
      !sink_found_) {
    return BASS_ERROR_DEVICE;
  }

  spec_.format = PA_SAMPLE_FLOAT32NE;
  spec_.rate = freq ? freq : sink_spec_.rate;
  spec_.channels = static_cast<uint8_t>(chans ? chans : sink_spec_.channels);
  if (!pa_sample_spec_valid(&spec_)) return BASS_ERROR_FORMAT;
  pa_channel_map map;
  pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_WAVEEX);
  stream_ = pa_stream_new(context_, "basswasapi output", &spec_, &map);
  if (!stream_) return BASS_ERROR_FORMAT;
  pa_stream_set_state_callback(stream_, &OnStreamState, this);
  pa_stream_set_write_callback(stream_, &OnWritable, this);

  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // -1: the server's choice
  double seconds = buffer_seconds > 0 ? buffer_seconds : 0.05;
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &spec_));
  // The server's timing reports give the latency that the heard position rests on (interpolated
  // between them in ReportedLatencyLocked, not by the library). ADJUST_LATENCY makes the buffer asked
  // for the whole way to the speaker, as a shared-mode output's buffer is: without it the server may
  // let the sink run up to two seconds ahead of the speaker.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                              PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(stream_, sink_name_.c_str(), &attr, flags, nullptr, nullptr) < 0 ||
      !WaitForStreamLocked()) {
    return BASS_ERROR_DEVICE;
  }
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
  buffer_bytes_ = granted ? granted->tlength : attr.tlength;
  // Allocated here rather than on the feed thread: a real-time thread should not wait for memory.
  buffer_.resize(std::max<size_t>(buffer_bytes_, pa_frame_size(&spec_)));
  return BASS_OK;
}

void PulseOutput::Info(BASS_WASAPI_INFO* info) const {
  *info = BASS_WASAPI_INFO{};
  info->initflags = BASS_WASAPI_AUTOFORMAT;
  info->freq = spec_.rate;
  info->chans = spec_.channels;
  info->format = BASS_WASAPI_FORMAT_FLOAT;
  info->buflen = buffer_bytes_;
  info->volmax = 1.0f;
  info->volmin = 0.0f;
  info->volstep = 0.01f;
}

int PulseOutput::Start() {
  if (feeding_.load()) return BASS_OK;
  {
    MainloopLock lock(mainloop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return BASS_ERROR_START;
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    pa_gettimeofday(&started_at_);
    // A report of the stream playing again, as soon as the server has one.
    if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(op);
    ScheduleTimingRefreshLocked(pa_rtclock_now() + kTimingRefreshUsec);
  }
  delay_->Resume(std::chrono::steady_clock::now());
  feeding_.store(true);
  feeder_ = std::thread([this] { Feed(); });
  return BASS_OK;
}

void PulseOutput::Stop(bool reset) {
  if (!feeder_.joinable()) return;
  {
    MainloopLock lock(mainloop_);
    feeding_.store(false);
    pa_threaded_mainloop_signal(mainloop_, 0);
  }
  feeder_.join();
  MainloopLock lock(mainloop_);
  ScheduleTimingRefreshLocked(PA_USEC_INVALID);
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
  // Corked, the stream keeps what it holds, to be heard after the next start; flushed, none of it
  // will be.
  const auto now = std::chrono::steady_clock::now();
  if (reset) {
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    delay_->Note(0, now);
  } else {
    delay_->Hold(now);
  }
}

void PulseOutput::Feed() {
  // An audio thread: ask for a real-time priority where the system grants one, as sound servers'
  // clients do; without it the thread runs at normal priority.
  sched_param priority{};
  priority.sched_priority = 5;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  const size_t frame = pa_frame_size(&spec_);
  pa_threaded_mainloop_lock(mainloop_);
  while (feeding_.load()) {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) break;  // the server went away
    size_t room = pa_stream_writable_size(stream_);
    if (room == size_t(-1)) break;
    room = std::min(room, buffer_.size());
    room -= room % frame;
    if (room == 0) {
      pa_threaded_mainloop_wait(mainloop_);  // signalled by OnWritable, OnStreamState and Stop
      continue;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    const uint32_t arrivals = bass_internal::ArrivalCount();  // data put from here on wakes a wait below
    DWORD got;
    {
      bass_internal::ReadingFor output(*delay_);
      delay_->BeginRead();  // until the latency is noted, what this read takes counts as unheard
      got = proc_(buffer_.data(), static_cast<DWORD>(room), user_);
    }
    pa_threaded_mainloop_lock(mainloop_);
    // A failure (-1) or nonsense counts as nothing; a short feed is written as it is.
    size_t bytes = got > room ? 0 : got - got % frame;
    if (bytes > 0 && feeding_.load()) {
      pa_stream_write(stream_, buffer_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
      NoteLatencyLocked(bytes);
    } else {
      delay_->EndRead();
    }
    if (bytes < room) {
      // The source had less than there is room for: wait for data to be put into a push stream
      // rather than spin, and no longer than a moment, for sources that nobody puts data into.
      pa_threaded_mainloop_unlock(mainloop_);
      bass_internal::WaitForArrival(arrivals, kShortFeedWait);
      pa_threaded_mainloop_lock(mainloop_);
    }
  }
  pa_threaded_mainloop_unlock(mainloop_);
}

// The server's latency for the stream just after a write: the time until the last byte written is
// heard. Until the server's first timing report since the latest start, what was written is added
// to what was still unheard.
void PulseOutput::NoteLatencyLocked(size_t written) {
  const auto now = std::chrono::steady_clock::now();
  const double written_seconds = double(pa_bytes_to_usec(written, &spec_)) / 1e6;
  double seconds = ReportedLatencyLocked().value_or(delay_->UnheardSeconds(now) + written_seconds);
  // What was just written cannot have been heard yet. A latency below it comes from a report that
  // still describes the stream before it ran dry: the write is then all the stream holds, and it
  // plays after the sink's own delay.
  if (seconds < written_seconds) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    seconds = written_seconds + (timing ? double(timing->sink_usec) / 1e6 : 0.0);
  }
  delay_->Note(seconds, now);
}

// What the server holds unread, plus the sink's delay; the read index moves on from the report at
// the stream's rate while the report says the stream plays, and never past what was written. The
// client library's own estimate (pa_stream_get_latency) is smoothed: after a start it runs ahead of
// the server's reports, and catches up with them only over seconds, which a picture following the
// heard position would show as the sound lagging behind it.
std::optional<double> PulseOutput::ReportedLatencyLocked() const {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return std::nullopt;
  if (pa_timeval_cmp(&timing->timestamp, &started_at_) < 0) return std::nullopt;
  int64_t read = timing->read_index;
  if (timing->playing) read += int64_t(pa_usec_to_bytes(pa_timeval_age(&timing->timestamp), &spec_));
  read = std::min(read, timing->write_index);
  const double unread = double(pa_bytes_to_usec(uint64_t(timing->write_index - read), &spec_)) / 1e6;
  return unread + double(timing->sink_usec) / 1e6;
}

bool PulseOutput::WaitForContextLocked() {
  bool settled = PollLocked(mainloop_, [this] {
    pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  return settled && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseOutput::WaitForStreamLocked() {
  bool settled = PollLocked(mainloop_, [this] {
    pa_stream_state_t state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  return settled && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOutput::RunOperationLocked(pa_operation* operation) {
  if (!operation) return false;
  bool done = PollLocked(mainloop_, [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

void PulseOutput::OnContextState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_, 0);
}

void PulseOutput::OnStreamState(pa_stream*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_, 0);
}

void PulseOutput::OnWritable(pa_stream*, size_t, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->mainloop_, 0);
}

// The timing request is made on the main loop's thread, which also frees it when the answer comes:
// allocating it on the feed thread made that thread wait, at times for tens of milliseconds, for the
// allocator's lock, which it shares with the decoding threads.
void PulseOutput::ScheduleTimingRefreshLocked(pa_usec_t at) {
  if (timing_timer_) pa_context_rttime_restart(context_, timing_timer_, at);
  else if (at != PA_USEC_INVALID) timing_timer_ = pa_context_rttime_new(context_, at, &OnTimingRefresh, this);
}

void PulseOutput::OnTimingRefresh(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  if (pa_stream_get_state(output->stream_) == PA_STREAM_READY) {
    if (pa_operation* op = pa_stream_update_timing_info(output->stream_, nullptr, nullptr)) pa_operation_unref(op);
  }
  output->ScheduleTimingRefreshLocked(pa_rtclock_now() + kTimingRefreshUsec);
}

void PulseOutput::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  if (info && info->default_sink_name) output->sink_name_ = info->default_sink_name;
}

void PulseOutput::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  if (eol || !info) return;
  output->sink_spec_ = info->sample_spec;
  output->sink_found_ = true;
}

}  // namespace basswasapi
