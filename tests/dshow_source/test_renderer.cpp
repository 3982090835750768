/*
 * Records what a graph delivers so that a test can read it or wait for it. Receive notes when the
 * first sample arrives and passes it to the base class, whose rendering path ends in
 * DoRenderSample, where times and data are stored. One lock guards these records, and one
 * condition wakes the waiting calls, which check their counts again after each wake. Calls into
 * the base class are made with that lock released.
 */
#include "test_renderer.h"

#include <cstring>

namespace vgtest {
namespace {

// {3C1B1F7E-55A2-4C0D-8E61-2F4B9D0A7C11}
constexpr CLSID kTestRendererClass{0x3c1b1f7e, 0x55a2, 0x4c0d, {0x8e, 0x61, 0x2f, 0x4b, 0x9d, 0x0a, 0x7c, 0x11}};

}  // namespace

ComPtr<IBaseFilter> TestRenderer::Make(Accepts accepts, Pace pace, TestRenderer** renderer) {
  HRESULT hr = S_OK;
  auto* made = new TestRenderer(accepts, pace, &hr);
  if (renderer) *renderer = made;
  return ComPtr<IBaseFilter>(made);
}

TestRenderer::TestRenderer(Accepts accepts, Pace pace, HRESULT* hr)
    : TBCBaseRenderer(kTestRendererClass, "TestRenderer", nullptr, hr), accepts_(accepts), pace_(pace) {}

// Audio must be PCM or float described by a WAVEFORMATEX, since DoRenderSample needs wave_ to turn
// bytes into floats. Video is judged by its GUIDs alone; its format block is not read.
HRESULT TestRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  switch (accepts_) {
    case Accepts::kAudio:
      return type->majortype == MEDIATYPE_Audio && type->formattype == FORMAT_WaveFormatEx &&
                     (type->subtype == MEDIASUBTYPE_PCM || type->subtype == MEDIASUBTYPE_IEEE_FLOAT)
                 ? S_OK
                 : E_INVALIDARG;
    case Accepts::kVideo:
      return type->majortype == MEDIATYPE_Video ? S_OK : E_INVALIDARG;
    case Accepts::kRgb32Video:
      return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK : E_INVALIDARG;
  }
  return E_INVALIDARG;
}

HRESULT TestRenderer::SetMediaType(const AM_MEDIA_TYPE* type) {
  vg::MutexLock lock(records_lock_);
  types_.emplace_back(*type);
  // Copies just the fixed WAVEFORMATEX part. A block shorter than that is not read, and wave_
  // keeps its previous value.
  if (type->formattype == FORMAT_WaveFormatEx && type->cbFormat >= sizeof(WAVEFORMATEX))
    std::memcpy(&wave_, type->pbFormat, sizeof wave_);
  return S_OK;
}

HRESULT TestRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
  // S_OK has the sample rendered without waiting; S_FALSE leaves the base class to wait for its
  // time.
  return pace_ == Pace::kAtOnce ? S_OK : S_FALSE;
}

HRESULT TestRenderer::DoRenderSample(IMediaSample* sample) {
  Sample record;
  sample->GetTime(&record.start, &record.stop);
  record.bytes = sample->GetActualDataLength();
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  // Asked before the record lock is taken, for the same lock order as in Receive.
  record.segment_start = InputPin()->SegmentStart();
  record.arrived = std::chrono::steady_clock::now();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  vg::MutexLock lock(records_lock_);
  // Without keep_data_ the bytes are skipped, but the sample is still recorded below, so
  // WaitForSamples keeps working.
  if (!keep_data_) {
  } else if (accepts_ == Accepts::kAudio) {
    // Counts values across all channels, not frames: 1920 bytes at 16 bits give 960 floats. The
    // minimum of 1 avoids a division by zero while wave_ is still zeroed.
    const long count = record.bytes / std::max<int>(wave_.wBitsPerSample / 8, 1);
    for (long i = 0; i < count; ++i) {
      float value;
      if (wave_.wBitsPerSample == 32) std::memcpy(&value, data + 4 * i, 4);
      else if (wave_.wBitsPerSample == 16) {
        int16_t s;
        std::memcpy(&s, data + 2 * i, 2);
        value = s / 32768.0f;
      } else {
        // Eight-bit PCM is unsigned with silence at 128, so 0 gives -1.0 and 192 gives 0.5.
        value = (static_cast<int>(data[i]) - 128) / 128.0f;
      }
      audio_.push_back(value);
    }
  } else {
    pictures_.emplace_back(data, data + record.bytes);
  }
  // Added under the same lock as the data, so a test that sees the new count also finds that
  // sample's audio or picture.
  samples_.push_back(record);
  changed_.notify_all();
  return S_OK;
}

HRESULT TestRenderer::Receive(IMediaSample* sample) {
  const bool flushing = InputPin()->IsFlushing();  // before the record lock: InputPin takes the filter's
  {
    vg::MutexLock lock(records_lock_);
    // The epoch means no sample yet, so later samples leave the time alone until ClearSamples
    // resets it.
    if (!flushing && first_received_ == std::chrono::steady_clock::time_point{})
      first_received_ = std::chrono::steady_clock::now();
  }
  return TBCBaseRenderer::Receive(sample);
}

std::chrono::steady_clock::time_point TestRenderer::FirstReceived() {
  vg::MutexLock lock(records_lock_);
  return first_received_;
}

HRESULT TestRenderer::EndOfStream() {
  {
    vg::MutexLock lock(records_lock_);
    // Counted before the base class handles the end, so WaitForEnd may return while that is still
    // in progress.
    ++ends_;
    changed_.notify_all();
  }
  return TBCBaseRenderer::EndOfStream();
}

HRESULT TestRenderer::BeginFlush() {
  ClearSamples();
  {
    vg::MutexLock lock(records_lock_);
    ++flushes_;
  }
  return TBCBaseRenderer::BeginFlush();
}

HRESULT TestRenderer::EndFlush() {
  {
    vg::MutexLock lock(records_lock_);
    // Announced before waiting, so WaitForHeldEndFlush can see it; the wait releases the lock,
    // which lets LetEndFlushesGo in. When nothing is held, the count rises and falls within one
    // hold of the lock and no waiter sees it.
    ++end_flushes_waiting_;
    changed_.notify_all();
    while (end_flushes_held_) changed_.wait(lock);
    --end_flushes_waiting_;
  }
  return TBCBaseRenderer::EndFlush();
}

void TestRenderer::HoldEndFlushes() {
  vg::MutexLock lock(records_lock_);
  end_flushes_held_ = true;
}

void TestRenderer::LetEndFlushesGo() {
  vg::MutexLock lock(records_lock_);
  end_flushes_held_ = false;
  changed_.notify_all();
}

std::vector<TBCMediaType> TestRenderer::Types() {
  vg::MutexLock lock(records_lock_);
  return types_;
}

std::vector<TestRenderer::Sample> TestRenderer::Samples() {
  vg::MutexLock lock(records_lock_);
  return samples_;
}

std::vector<float> TestRenderer::Audio() {
  vg::MutexLock lock(records_lock_);
  return audio_;
}

std::vector<std::vector<uint8_t>> TestRenderer::Pictures() {
  vg::MutexLock lock(records_lock_);
  return pictures_;
}

int TestRenderer::Ends() {
  vg::MutexLock lock(records_lock_);
  return ends_;
}

int TestRenderer::Flushes() {
  vg::MutexLock lock(records_lock_);
  return flushes_;
}

void TestRenderer::ClearSamples() {
  vg::MutexLock lock(records_lock_);
  samples_.clear();
  audio_.clear();
  pictures_.clear();
  ends_ = 0;
  first_received_ = {};
}

bool TestRenderer::WaitForHeldEndFlush(int timeout_ms) {
  // A fixed deadline keeps unrelated wakes from extending the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  vg::MutexLock lock(records_lock_);
  while (end_flushes_waiting_ == 0)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return end_flushes_waiting_ > 0;
}

bool TestRenderer::WaitForEnd(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  vg::MutexLock lock(records_lock_);
  while (ends_ == 0)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return ends_ > 0;
}

bool TestRenderer::WaitForSamples(size_t count, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  vg::MutexLock lock(records_lock_);
  // Counts samples since the last clear, so a flush during the wait starts the count again from
  // zero.
  while (samples_.size() < count)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return samples_.size() >= count;
}

}  // namespace vgtest
