// The queue of a push stream: where its writer (BASS_StreamPutData, any thread) and its reader (the
// thread that reads the stream) meet. A growable ring of bytes under its own small lock; it
// allocates only when it has to grow, so a writer that keeps pace with the reader never allocates,
// and it never allocates or frees while holding the lock.
#pragma once

#include <cstdint>
#include <vector>

#include "bass.h"
#include "thread_annotations.h"

namespace bass_internal {

class PushQueue {
 public:
  // Appends `length` bytes; `end` closes the queue after them. BASS_ERROR_ENDED when closed.
  int Put(const void* data, DWORD length, bool end, DWORD* queued);
  struct Taken {
    DWORD bytes = 0;
    bool ended = false;  // the queue is closed and now empty
  };
  Taken Take(void* out, DWORD length);
  DWORD Queued() const;
  // Drops everything queued and closes the queue (a stopped stream).
  void EmptyAndClose();
  // Drops everything queued and opens the queue again (position 0).
  void EmptyAndOpen();
  // Releases the storage (a freed stream).
  void Release();

 private:
  void AppendLocked(const uint8_t* in, size_t length) REQUIRES(mutex_);
  // Moves what is queued into *bigger, which becomes the ring; *bigger is left holding the old one.
  void MoveToLocked(std::vector<uint8_t>* bigger) REQUIRES(mutex_);

  mutable vg::Mutex mutex_;
  std::vector<uint8_t> ring_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;  // next byte to take
  size_t size_ GUARDED_BY(mutex_) = 0;  // bytes queued
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace bass_internal
