#include "monitor_recorder.h"

#include <errno.h>
#include <pulse/error.h>

#include <algorithm>
#include <cstdlib>

#include "mono_clock.h"

namespace rig {
namespace {

constexpr int kRate = 48000;
constexpr int kFramesPerRead = kRate / 400;  // 2.5 ms
// Samples either side of a sample whose reads may date it. Short: when a playback stream comes or
// goes, the server changes the sink's latency and the monitor's dates step; a date from across such
// a step would be wrong by the step.
constexpr int64_t kStampWindow = kRate / 10;

std::string MonitorName() {
  const char* sink = std::getenv("PULSE_SINK");
  return sink && *sink ? std::string(sink) + ".monitor" : "@DEFAULT_MONITOR@";
}

}  // namespace

int64_t Recording::TimeOf(int64_t index) const {
  int64_t earliest_zero_ns = INT64_MAX;
  for (const Stamp& stamp : stamps) {
    if (std::llabs(stamp.samples_read - index) > kStampWindow) continue;
    earliest_zero_ns = std::min(earliest_zero_ns, stamp.ns - stamp.samples_read * 1'000'000'000 / rate);
  }
  return earliest_zero_ns + index * 1'000'000'000 / rate;
}

MonitorRecorder::~MonitorRecorder() {
  if (recorder_.joinable()) Stop();
}

bool MonitorRecorder::Start(std::string* error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  // Small fragments: the server hands over what it has every few milliseconds, so few samples
  // wait between the monitor and the rig, and the reported latency stays small and exact.
  pa_buffer_attr attributes{};
  attributes.maxlength = uint32_t(-1);
  attributes.fragsize = kFramesPerRead * sizeof(float);
  int code = 0;
  const std::string monitor = MonitorName();
  stream_ = pa_simple_new(nullptr, program_invocation_short_name, PA_STREAM_RECORD, monitor.c_str(), "monitor",
                          &spec, nullptr, &attributes, &code);
  if (!stream_) {
    *error = "cannot record " + monitor + ": " + pa_strerror(code);
    return false;
  }
  stop_ = false;
  recording_ = Recording{};
  recording_.rate = kRate;
  recorder_ = std::thread([this] { Record(); });
  return true;
}

Recording MonitorRecorder::Stop() {
  stop_ = true;
  recorder_.join();
  pa_simple_free(stream_);
  stream_ = nullptr;
  return std::move(recording_);
}

void MonitorRecorder::Record() {
  std::vector<float> block(kFramesPerRead);
  int code = 0;
  while (!stop_) {
    if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &code) < 0) return;
    // The latency is interpolated to the moment it is asked for, so the time is taken right after.
    const pa_usec_t latency_us = pa_simple_get_latency(stream_, &code);
    const int64_t read_ns = MonotonicNs();
    recording_.samples.insert(recording_.samples.end(), block.begin(), block.end());
    recording_.stamps.push_back({int64_t(recording_.samples.size()), read_ns - int64_t(latency_us) * 1000});
  }
}

}  // namespace rig
