// The packets between the demultiplexing thread and the streaming threads: one queue per stream of
// the file, all under one lock, each bounded in bytes.
//
// Threads: the demultiplexing thread calls Push and PushEnd; each streaming thread calls Pop for its
// own stream; the thread that starts, stops and seeks calls Open, Abort and Reset while neither kind
// of thread runs, except Abort, which wakes them so that they end.
//
// Bounding: Push waits while its queue holds `bytes_per_queue` or more, unless another open queue is
// empty and not ended: a file whose streams are interleaved coarsely must not leave a streaming
// thread starving while the demultiplexer waits on a full neighbour. A queue never grows past
// `hard_limit_bytes`; beyond it its packets are dropped, so memory stays bounded whatever the file.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <vector>

#include "thread_annotations.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace dshow::source {

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

class PacketQueues {
 public:
  enum class PopResult { kPacket, kEnd, kAborted };

  PacketQueues(int stream_count, size_t bytes_per_queue, size_t hard_limit_bytes);

  // Marks which streams take packets; packets for other streams are refused by Push. Empties all.
  void Open(const std::vector<bool>& open_streams);
  // Stops taking packets for `stream` (its reader has gone) and drops what it holds.
  void Close(int stream);

  // Demultiplexing thread. False when aborted; a packet for a stream that is not open is dropped.
  bool Push(int stream, PacketPtr packet);
  // After the last packet of the file: every open queue ends once emptied.
  void PushEndOfAll();

  // Streaming thread of `stream`: waits for a packet, the end, or Abort.
  PopResult Pop(int stream, PacketPtr* packet);

  // Wakes every waiter; Push and Pop fail until Reset.
  void Abort();
  // Drops all packets and end marks and clears the abort.
  void Reset();

  // Bytes held in all queues, for tests and benchmarks.
  size_t BytesHeld() const;

 private:
  struct Queue {
    bool open = false;
    bool ended = false;
    size_t bytes = 0;
    std::deque<PacketPtr> packets;
  };
  bool AnotherQueueStarvingLocked(int stream) const REQUIRES(mutex_);

  const size_t bytes_per_queue_;
  const size_t hard_limit_bytes_;

  mutable vg::Mutex mutex_;
  // Signalled by Pop (room made), Reset and Abort; waited on by Push.
  std::condition_variable_any room_;
  // Signalled by Push, PushEndOfAll and Abort; waited on by Pop.
  std::condition_variable_any data_;
  // Guarded by mutex_:
  std::vector<Queue> queues_ GUARDED_BY(mutex_);
  bool aborted_ GUARDED_BY(mutex_) = false;
};

}  // namespace dshow::source
