// A renderer for the source's tests, on the filter base classes: it accepts audio, any video the
// source offers, or RGB32 video only; it records the media types it is given (at connection and
// in band), every sample's times, the audio as float and the pictures' bytes, flushes, segments
// and ends. It either presents samples at their time on the graph clock, as a real renderer, or
// at once (a null renderer, for decoding as fast as the machine goes).
//
// Threads: the graph's thread connects and drives it; the source's streaming thread calls
// DoRenderSample and EndOfStream; the thread that seeks calls BeginFlush. The test thread reads
// the records through the accessors, which take the record lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <vector>

#include "com_ptr.h"
#include "tbc_base_renderer.h"
#include "thread_annotations.h"

namespace vgtest {

class TestRenderer : public TBCBaseRenderer {
 public:
  enum class Accepts { kAudio, kVideo, kRgb32Video };
  enum class Pace { kClock, kAtOnce };

  struct Sample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    REFERENCE_TIME segment_start = 0;  // of the segment the sample belongs to
    long bytes = 0;
    bool discontinuity = false;
    std::chrono::steady_clock::time_point arrived;
  };

  // A new renderer with one reference, and a plain pointer to it for the records.
  static ComPtr<IBaseFilter> Make(Accepts accepts, Pace pace, TestRenderer** renderer);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Records; each returns a copy taken under the record lock.
  std::vector<TBCMediaType> Types();
  std::vector<Sample> Samples();
  std::vector<float> Audio();                      // all audio rendered, as float
  std::vector<std::vector<uint8_t>> Pictures();    // every picture rendered
  int Ends();
  // When the first sample since the last ClearSamples reached the renderer's Receive (before it
  // waits for its time); the epoch when none has.
  std::chrono::steady_clock::time_point FirstReceived();
  int Flushes();
  // Forgets samples, audio, pictures and ends (not types or flushes). A flush does the same:
  // what was rendered before a seek is of no interest after it.
  void ClearSamples();
  // Whether audio and pictures are kept (they are at first); a benchmark's null renderer keeps
  // only the samples' times. Set before the graph runs.
  void KeepData(bool keep) { keep_data_ = keep; }

  // While held, EndFlush waits (whoever ends the flush) until LetEndFlushesGo.
  void HoldEndFlushes();
  void LetEndFlushesGo();
  // Whether an EndFlush is held within the timeout.
  bool WaitForHeldEndFlush(int timeout_ms);

  bool WaitForEnd(int timeout_ms);
  bool WaitForSamples(size_t count, int timeout_ms);

 private:
  TestRenderer(Accepts accepts, Pace pace, HRESULT* hr);

  const Accepts accepts_;
  const Pace pace_;

  vg::Mutex records_lock_;
  std::condition_variable_any changed_;  // signalled by the streaming side on each record, waited on by WaitFor*
  std::vector<TBCMediaType> types_ GUARDED_BY(records_lock_);
  std::vector<Sample> samples_ GUARDED_BY(records_lock_);
  std::vector<float> audio_ GUARDED_BY(records_lock_);
  std::vector<std::vector<uint8_t>> pictures_ GUARDED_BY(records_lock_);
  int ends_ GUARDED_BY(records_lock_) = 0;
  int flushes_ GUARDED_BY(records_lock_) = 0;
  bool end_flushes_held_ GUARDED_BY(records_lock_) = false;
  int end_flushes_waiting_ GUARDED_BY(records_lock_) = 0;
  std::chrono::steady_clock::time_point first_received_ GUARDED_BY(records_lock_) = {};
  WAVEFORMATEX wave_ GUARDED_BY(records_lock_) = {};  // the current audio format
  bool keep_data_ = true;
};

}  // namespace vgtest
