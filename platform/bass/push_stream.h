// A push stream (BASS_StreamCreate with STREAMPROC_PUSH): its data is what writers put into its
// queue. The reader takes from the queue under the channel's lock; writers touch only the queue, so
// a writer never waits for a reader's pull. An empty queue stalls the stream (0 bytes, no error).
// Stopping a decoding push stream empties and ends it until its position is set to 0, which empties
// and revives it.
#pragma once

#include "bass_internal.h"
#include "data_arrivals.h"
#include "push_queue.h"

namespace bass_internal {

class PushStream final : public Channel {
 public:
  explicit PushStream(const SampleFormat& format) : Channel(format, BASS_CTYPE_STREAM) {}

  // Any thread, without the channel's lock. Data put is announced (AnnounceArrival), for an output
  // that waits for it.
  int Put(const void* data, DWORD length, bool end, DWORD* queued) {
    const int result = queue_.Put(data, length, end, queued);
    if (result == BASS_OK && length > 0) AnnounceArrival();
    return result;
  }

  DWORD AvailableLocked() override REQUIRES(mutex()) { return queue_.Queued(); }
  void StopLocked() override REQUIRES(mutex());

 protected:
  Chunk ProduceLocked(void* buffer, DWORD length) override REQUIRES(mutex());
  int SeekLocked(QWORD pos, DWORD mode, QWORD* reached) override REQUIRES(mutex());
  bool StalledLocked() const override REQUIRES(mutex()) { return queue_.Queued() == 0; }
  void OnFree() override { queue_.Release(); }

 private:
  PushQueue queue_;
};

}  // namespace bass_internal
