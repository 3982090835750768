#include "reference_flasher.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "clip.h"
#include "mono_clock.h"
#include "thread_annotations.h"

namespace lipsync {

// The rig's shared parts (bench/rig) are this bench's own vocabulary.
using namespace rig;

namespace {

constexpr int kRate = 48000;
constexpr int kFramesPerWrite = kRate / 100;  // 10 ms; a whole number of writes per second
constexpr int kBeepFrames = kRate / 50;       // 20 ms
constexpr int kLeadSeconds = 2;

// Paints the window at the times the sound thread hands over.
// Threads: Flash is called by the sound thread; Run by the flashing thread, which alone uses the
// X connection. `wake_` is signalled by Flash and Finish, waited on by Run.
class Flasher {
 public:
  explicit Flasher(uint32_t window) : window_(window) {}

  bool Connect() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return false;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    return true;
  }
  ~Flasher() { xcb_disconnect(connection_); }

  void Flash(int64_t ns) {
    vg::MutexLock lock(mutex_);
    due_.push_back(ns);
    wake_.notify_one();
  }
  void Finish() {
    vg::MutexLock lock(mutex_);
    finished_ = true;
    wake_.notify_one();
  }

  void Run() {
    for (;;) {
      int64_t due = 0;
      {
        vg::MutexLock lock(mutex_);
        while (!finished_ && due_.empty()) wake_.wait(lock);
        if (due_.empty()) return;
        due = due_.front();
        due_.pop_front();
      }
      SleepUntilNs(due);
      Paint(0xffffff);
      SleepUntilNs(due + 100'000'000);
      Paint(0x000000);
    }
  }

 private:
  void Paint(uint32_t rgb) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t all{0, 0, 0xffff, 0xffff};
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &all);
    xcb_flush(connection_);
  }

  const uint32_t window_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t gc_ = 0;
  vg::Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<int64_t> due_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
};

void FillBlock(int64_t first_frame, std::vector<float>* block) {
  for (int i = 0; i < kFramesPerWrite; ++i) {
    const int64_t frame = first_frame + i;
    const bool beeping = frame % kRate < kBeepFrames;
    (*block)[i] = beeping ? kBeepLevel * float(std::sin(2 * M_PI * 1000.0 * double(frame) / kRate)) : 0.0f;
  }
}

// Writes `seconds` of beeps; the first seconds are silent, so the stream runs before the first beep
// and the latency it reports is that of a running stream: while a stream starts, the server
// changes the sink's latency and both the playback latency and the monitor's dates settle.
bool PlayBeeps(pa_simple* stream, int seconds, Flasher* flasher) {
  std::vector<float> block(kFramesPerWrite);
  int code = 0;
  for (int64_t frame = 0; frame < int64_t(seconds) * kRate; frame += kFramesPerWrite) {
    FillBlock(frame, &block);
    if (frame < kLeadSeconds * kRate) std::fill(block.begin(), block.end(), 0.0f);
    if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &code) < 0) return false;
    if (frame >= kLeadSeconds * kRate && frame % kRate == 0) {
      // The latency is that of the block's end; the beep starts at the block's start.
      const int64_t heard_end_ns = MonotonicNs() + int64_t(pa_simple_get_latency(stream, &code)) * 1000;
      flasher->Flash(heard_end_ns - int64_t(kFramesPerWrite) * 1'000'000'000 / kRate);
    }
  }
  return pa_simple_drain(stream, &code) >= 0;
}

}  // namespace

int RunReferenceFlasher(uint32_t window, int seconds) {
  Flasher flasher(window);
  if (!flasher.Connect()) {
    std::fprintf(stderr, "reference: no X display\n");
    return 1;
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  pa_buffer_attr attributes{};
  attributes.maxlength = uint32_t(-1);
  attributes.tlength = 4 * kFramesPerWrite * sizeof(float);
  attributes.prebuf = uint32_t(-1);
  attributes.minreq = uint32_t(-1);
  int code = 0;
  pa_simple* stream = pa_simple_new(nullptr, "lipsync_bench reference", PA_STREAM_PLAYBACK, nullptr, "beeps", &spec,
                                    nullptr, &attributes, &code);
  if (!stream) {
    std::fprintf(stderr, "reference: no sound server: %s\n", pa_strerror(code));
    return 1;
  }
  std::thread flashing([&flasher] { flasher.Run(); });
  const bool played = PlayBeeps(stream, seconds, &flasher);
  flasher.Finish();
  flashing.join();
  pa_simple_free(stream);
  return played ? 0 : 1;
}

}  // namespace lipsync
