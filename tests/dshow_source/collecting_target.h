// A StreamTarget that keeps what a streaming thread of the source engine delivers, for tests.
// The streaming thread writes; the test thread reads after WaitForEnd or WaitForSamples.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "stream_target.h"
#include "thread_annotations.h"

namespace vgtest {

class CollectingTarget : public dshow::source::StreamTarget {
 public:
  struct Block {
    dshow::source::AudioFormat format;
    REFERENCE_TIME start;
    int frames;
  };
  struct Frame {
    REFERENCE_TIME start, stop;
    std::vector<uint8_t> pixels;  // I420 at the decoder's size; kept for the first few only
  };

  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT DeliverAudio(const dshow::source::AudioBlock& block) override;
  HRESULT DeliverPicture(const dshow::source::Picture& picture, dshow::source::VideoDecoder& decoder) override;
  HRESULT DeliverEndOfStream() override;

  bool WaitForEnd(int timeout_ms);
  bool WaitForSamples(size_t count, int timeout_ms);
  void Clear();

  // Read after the thread has stopped or ended.
  std::vector<Block> blocks;
  std::vector<float> samples;  // audio as float, whatever the delivered format
  std::vector<Frame> frames;
  std::vector<REFERENCE_TIME> segment_starts;
  int end_count = 0;
  size_t keep_pixels_of = 1000;  // pictures whose pixels are kept

 private:
  vg::Mutex mutex_;  // held by the streaming thread while it writes the records above
  std::condition_variable_any changed_;  // signalled by the streaming thread, waited on by the test
  size_t delivered_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vgtest
