/*
 * Hands packets from one producer to a consumer per stream, with one lock and two conditions over
 * all the queues. Push waits for room and Pop waits for data, so whatever changes one side's
 * condition must signal it. Abort releases both sides, and they keep failing until Reset.
 */
#include "packet_queues.h"

namespace dshow::source {

PacketQueues::PacketQueues(int stream_count, size_t bytes_per_queue, size_t hard_limit_bytes)
    : bytes_per_queue_(bytes_per_queue), hard_limit_bytes_(hard_limit_bytes), queues_(stream_count) {}

void PacketQueues::Open(const std::vector<bool>& open_streams) {
  vg::MutexLock lock(mutex_);
  for (size_t i = 0; i < queues_.size(); ++i) {
    queues_[i] = Queue{};
    // A list shorter than the number of streams leaves the rest closed. The abort flag is not
    // touched here.
    queues_[i].open = i < open_streams.size() && open_streams[i];
  }
}

void PacketQueues::Close(int stream) {
  vg::MutexLock lock(mutex_);
  Queue& queue = queues_[stream];
  queue.open = false;
  queue.packets.clear();
  queue.bytes = 0;
  // The producer may be waiting on this very queue, which nobody will empty any more.
  room_.notify_all();
}

// Closed and ended queues do not count, since no reader is waiting on them for more packets.
bool PacketQueues::AnotherQueueStarvingLocked(int stream) const {
  for (size_t i = 0; i < queues_.size(); ++i) {
    const Queue& q = queues_[i];
    if (static_cast<int>(i) != stream && q.open && !q.ended && q.packets.empty()) return true;
  }
  return false;
}

bool PacketQueues::Push(int stream, PacketPtr packet) {
  vg::MutexLock lock(mutex_);
  // A packet nobody reads is no failure, so the result tells only whether to go on.
  if (stream < 0 || stream >= static_cast<int>(queues_.size()) || !queues_[stream].open) return !aborted_;
  Queue& queue = queues_[stream];
  while (!aborted_ && queue.bytes >= bytes_per_queue_ && !AnotherQueueStarvingLocked(stream)) room_.wait(lock);
  if (aborted_) return false;
  if (queue.bytes >= hard_limit_bytes_) return true;  // dropped: see the header
  queue.bytes += packet->size;
  queue.packets.push_back(std::move(packet));
  data_.notify_all();
  return true;
}

void PacketQueues::PushEndOfAll() {
  vg::MutexLock lock(mutex_);
  for (Queue& queue : queues_) queue.ended = true;
  data_.notify_all();
}

PacketQueues::PopResult PacketQueues::Pop(int stream, PacketPtr* packet) {
  vg::MutexLock lock(mutex_);
  Queue& queue = queues_[stream];
  while (!aborted_ && queue.packets.empty() && !queue.ended) data_.wait(lock);
  if (aborted_) return PopResult::kAborted;
  // Tested after the wait, so packets queued before the end mark are still delivered first.
  if (queue.packets.empty()) return PopResult::kEnd;
  *packet = std::move(queue.packets.front());
  queue.packets.pop_front();
  // Must subtract exactly what Push added, so the packet's size may not change while it is queued.
  queue.bytes -= (*packet)->size;
  // Room in this queue, or this queue running empty, can each let the demultiplexer go on.
  room_.notify_all();
  return PopResult::kPacket;
}

void PacketQueues::Abort() {
  vg::MutexLock lock(mutex_);
  aborted_ = true;
  room_.notify_all();
  data_.notify_all();
}

void PacketQueues::Reset() {
  vg::MutexLock lock(mutex_);
  for (Queue& queue : queues_) {
    queue.packets.clear();
    queue.bytes = 0;
    queue.ended = false;
  }
  aborted_ = false;
  room_.notify_all();
}

size_t PacketQueues::BytesHeld() const {
  vg::MutexLock lock(mutex_);
  size_t total = 0;
  for (const Queue& queue : queues_) total += queue.bytes;
  return total;
}

}  // namespace dshow::source
