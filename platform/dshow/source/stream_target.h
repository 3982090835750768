// Where a streaming thread of the source engine delivers: implemented by the source filter's
// output pins (and by collecting sinks in tests). Times are relative to the segment's start.
//
// Threads: every method is called on the streaming thread of the target's stream, never while the
// engine holds a lock.
#pragma once

#include "audio_decoder.h"
#include "dshow.h"
#include "video_decoder.h"

namespace dshow::source {

class StreamTarget {
 public:
  virtual ~StreamTarget() = default;

  // First call of every run of the thread: the segment that the following samples belong to.
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  // One block of samples (audio targets). S_OK goes on; anything else ends the stream's thread.
  virtual HRESULT DeliverAudio(const AudioBlock& block) { (void)block; return E_UNEXPECTED; }
  // One picture (video targets); `decoder` writes it into a buffer. S_OK goes on.
  virtual HRESULT DeliverPicture(const Picture& picture, VideoDecoder& decoder) {
    (void)picture, (void)decoder;
    return E_UNEXPECTED;
  }
  // After the last sample of the file.
  virtual HRESULT DeliverEndOfStream() = 0;
};

}  // namespace dshow::source
