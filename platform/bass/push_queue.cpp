#include "push_queue.h"

#include <algorithm>
#include <cstring>

namespace bass_internal {

int PushQueue::Put(const void* data, DWORD length, bool end, DWORD* queued) {
  // A bigger ring is allocated, and its pages touched, without the lock: under memory pressure that
  // can take tens of milliseconds, and the reader, often a real-time audio thread, must not wait for
  // it. The replaced ring is freed after the lock is released, for the same reason.
  std::vector<uint8_t> spare;
  for (;;) {
    size_t wanted;
    {
      vg::MutexLock lock(mutex_);
      if (closed_) return BASS_ERROR_ENDED;
      const size_t needed = size_ + length;
      if (needed > ring_.size() && spare.size() >= needed) MoveToLocked(&spare);
      if (needed <= ring_.size()) {
        AppendLocked(static_cast<const uint8_t*>(data), length);
        if (end) closed_ = true;
        *queued = static_cast<DWORD>(size_);
        return BASS_OK;
      }
      wanted = std::max<size_t>({needed, ring_.size() * 2, 16384});
    }
    spare = std::vector<uint8_t>(wanted);
  }
}

PushQueue::Taken PushQueue::Take(void* out, DWORD length) {
  vg::MutexLock lock(mutex_);
  Taken taken;
  taken.bytes = static_cast<DWORD>(std::min<size_t>(length, size_));
  auto* dst = static_cast<uint8_t*>(out);
  size_t first = std::min<size_t>(taken.bytes, ring_.size() - head_);
  if (first) std::memcpy(dst, ring_.data() + head_, first);
  if (taken.bytes > first) std::memcpy(dst + first, ring_.data(), taken.bytes - first);
  size_ -= taken.bytes;
  head_ = size_ == 0 ? 0 : (head_ + taken.bytes) % ring_.size();
  taken.ended = closed_ && size_ == 0;
  return taken;
}

DWORD PushQueue::Queued() const {
  vg::MutexLock lock(mutex_);
  return static_cast<DWORD>(size_);
}

void PushQueue::EmptyAndClose() {
  vg::MutexLock lock(mutex_);
  head_ = size_ = 0;
  closed_ = true;
}

void PushQueue::EmptyAndOpen() {
  vg::MutexLock lock(mutex_);
  head_ = size_ = 0;
  closed_ = false;
}

void PushQueue::Release() {
  std::vector<uint8_t> released;  // freed after the lock is released
  vg::MutexLock lock(mutex_);
  released.swap(ring_);
  head_ = size_ = 0;
  closed_ = true;
}

void PushQueue::AppendLocked(const uint8_t* in, size_t length) {
  size_t tail = (head_ + size_) % std::max<size_t>(ring_.size(), 1);
  size_t first = std::min(length, ring_.size() - tail);
  if (first) std::memcpy(ring_.data() + tail, in, first);
  if (length > first) std::memcpy(ring_.data(), in + first, length - first);
  size_ += length;
}

void PushQueue::MoveToLocked(std::vector<uint8_t>* bigger) {
  // Unwrap the queued bytes to the start of the new ring; the old one is left in *bigger.
  size_t first = std::min(size_, ring_.size() - head_);
  if (first) std::memcpy(bigger->data(), ring_.data() + head_, first);
  if (size_ > first) std::memcpy(bigger->data() + first, ring_.data(), size_ - first);
  ring_.swap(*bigger);
  head_ = 0;
}

}  // namespace bass_internal
