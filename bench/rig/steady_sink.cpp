#include "steady_sink.h"

#include <pulse/error.h>

#include <chrono>
#include <vector>

namespace rig {
namespace {

constexpr int kRate = 48000;
constexpr int kFramesPerWrite = kRate / 200;  // 5 ms
// Below the 50 ms that the host library's output asks for, so that no player lowers it further.
constexpr int kTargetFrames = kRate / 50;
// Longer than the null sink's two-second lead, which has to run out first.
constexpr auto kSettleTime = std::chrono::milliseconds(2500);

}  // namespace

SteadySink::~SteadySink() {
  stop_ = true;
  if (writer_.joinable()) writer_.join();
  if (stream_) pa_simple_free(stream_);
}

bool SteadySink::Start(std::string* error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  pa_buffer_attr attributes{};
  attributes.maxlength = uint32_t(-1);
  attributes.tlength = kTargetFrames * sizeof(float);
  attributes.prebuf = uint32_t(-1);
  attributes.minreq = uint32_t(-1);
  int code = 0;
  stream_ = pa_simple_new(nullptr, "steady sink", PA_STREAM_PLAYBACK, nullptr, "silence", &spec,
                          nullptr, &attributes, &code);
  if (!stream_) {
    *error = std::string("no sound server: ") + pa_strerror(code);
    return false;
  }
  writer_ = std::thread([this] { WriteSilence(); });
  std::this_thread::sleep_for(kSettleTime);
  return true;
}

void SteadySink::WriteSilence() {
  const std::vector<float> silence(kFramesPerWrite, 0.0f);
  int code = 0;
  while (!stop_) {
    if (pa_simple_write(stream_, silence.data(), silence.size() * sizeof(float), &code) < 0) return;
  }
}

}  // namespace rig
