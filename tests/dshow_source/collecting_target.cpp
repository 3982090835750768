/*
 * Records what a source engine's streaming thread delivers and lets a test wait for it. Each
 * delivery appends to the public records; audio and pictures also raise a shared counter, and the
 * end of the stream raises end_count. Both wake the waiting test, and Clear resets them for
 * another run.
 */
#include "collecting_target.h"

#include <chrono>
#include <cstring>

namespace vgtest {

using dshow::source::AudioBlock;
using dshow::source::Picture;
using dshow::source::PictureBytes;
using dshow::source::PictureLayout;
using dshow::source::VideoDecoder;

HRESULT CollectingTarget::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) {
  vg::MutexLock lock(mutex_);
  segment_starts.push_back(start);
  return S_OK;
}

HRESULT CollectingTarget::DeliverAudio(const AudioBlock& block) {
  vg::MutexLock lock(mutex_);
  blocks.push_back({block.format, block.start, block.frames});
  // Counts single values across channels: 480 stereo frames give 960.
  const size_t count = static_cast<size_t>(block.frames) * block.format.channels;
  for (size_t i = 0; i < count; ++i) {
    float value;
    if (block.format.is_float) std::memcpy(&value, block.data + 4 * i, 4);
    else if (block.format.bits == 16) {
      int16_t s;
      std::memcpy(&s, block.data + 2 * i, 2);
      // Scales to -1 up to just under 1: 16384 becomes 0.5.
      value = s / 32768.0f;
    } else {
      // Every other format is read as unsigned bytes centred on 128, so 192 becomes 0.5.
      value = (static_cast<int>(block.data[i]) - 128) / 128.0f;
    }
    samples.push_back(value);
  }
  ++delivered_;
  changed_.notify_all();
  return S_OK;
}

HRESULT CollectingTarget::DeliverPicture(const Picture& picture, VideoDecoder& decoder) {
  Frame frame{picture.start, picture.stop, {}};
  // Later pictures are still recorded, but with times only and empty pixels.
  if (frames.size() < keep_pixels_of) {
    const auto& format = decoder.format();
    frame.pixels.resize(PictureBytes(PictureLayout::kI420, format.width, format.height));
    if (!decoder.writer()->Write(picture.frame, PictureLayout::kI420, format.width, format.height, frame.pixels.data()))
      return E_FAIL;
  }
  vg::MutexLock lock(mutex_);
  frames.push_back(std::move(frame));
  ++delivered_;
  changed_.notify_all();
  return S_OK;
}

HRESULT CollectingTarget::DeliverEndOfStream() {
  vg::MutexLock lock(mutex_);
  ++end_count;
  changed_.notify_all();
  return S_OK;
}

bool CollectingTarget::WaitForEnd(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  vg::MutexLock lock(mutex_);
  while (end_count == 0)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return end_count > 0;
}

// The count is of deliveries, one per audio block or picture, not of audio values. An ended stream
// also satisfies the wait.
bool CollectingTarget::WaitForSamples(size_t count, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  vg::MutexLock lock(mutex_);
  while (delivered_ < count && end_count == 0)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return delivered_ >= count || end_count > 0;
}

// Leaves keep_pixels_of as the test set it.
void CollectingTarget::Clear() {
  vg::MutexLock lock(mutex_);
  blocks.clear();
  samples.clear();
  frames.clear();
  segment_starts.clear();
  end_count = 0;
  delivered_ = 0;
}

}  // namespace vgtest
