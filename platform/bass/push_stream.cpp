/*
 * Passes a channel's stop, read and seek on to the queue.
 */
#include "push_stream.h"

namespace bass_internal {

void PushStream::StopLocked() {
  Channel::StopLocked();
  if (format().IsDecoding()) queue_.EmptyAndClose();
}

Channel::Chunk PushStream::ProduceLocked(void* buffer, DWORD length) {
  PushQueue::Taken taken = queue_.Take(buffer, length);
  return Chunk{taken.bytes, taken.ended};
}

int PushStream::SeekLocked(QWORD pos, DWORD mode, QWORD* reached) {
  if (mode != BASS_POS_BYTE) return BASS_ERROR_ILLPARAM;
  // Bytes taken from the queue are gone, so 0 is the one position that can be set.
  if (pos != 0) return BASS_ERROR_NOTAVAIL;
  queue_.EmptyAndOpen();
  *reached = 0;
  return BASS_OK;
}

}  // namespace bass_internal
