// One output pin of the file source: a decoded audio or video stream of the file. It offers the
// stream's decoded types (audio: its WAVEFORMATEX type; video: I420, YV12, then RGB32), delivers
// the samples that the stream's streaming thread decodes, and answers IMediaSeeking for the file
// (renderers pass seeking upstream to it); seeking itself is the filter's.
//
// Ownership: the filter owns the pin (and the pin counts references on the filter). The pin
// borrows its stream's decoder from the filter's engine.
//
// Threads: connection and IMediaSeeking calls from the control thread (or whichever thread
// seeks); StreamTarget calls from the stream's streaming thread. The fields under "streaming
// thread" are touched only by that thread, or by the control thread while that thread is stopped.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "media_time_seeking.h"
#include "media_types.h"
#include "stream_target.h"
#include "tbc_output_pin.h"

namespace dshow::source {

class FileSourceFilter;

class SourceOutputPin : public TBCBaseOutputPin, public MediaTimeSeeking, public StreamTarget {
 public:
  // `slot`: the stream's index in the engine. Exactly one of `audio`, `video` is set.
  SourceOutputPin(FileSourceFilter* filter, std::u16string_view name, int slot, const AudioDecoder* audio,
                  const VideoDecoder* video);

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IMediaSeeking

  int slot() const { return slot_; }

  // TBCBasePin / TBCBaseOutputPin
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT SetMediaType(const TBCMediaType& type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // StreamTarget (streaming thread)
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT DeliverAudio(const AudioBlock& block) override;
  HRESULT DeliverPicture(const Picture& picture, VideoDecoder& decoder) override;
  HRESULT DeliverEndOfStream() override;

  // IMediaSeeking: the file's positions in reference time (the only time format).
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // Stream time of the last sample delivered in the current segment.
  REFERENCE_TIME LastSampleTime() const { return last_sample_time_; }

 private:
  HRESULT DeliverAudioChunk(const AudioBlock& block, int first_frame, int frames);

  FileSourceFilter* const source_;
  const int slot_;
  const AudioDecoder* const audio_;
  const VideoDecoder* const video_;

  // Set at connection (control thread, filter stopped), read by the streaming thread.
  std::optional<PictureShape> picture_shape_;

  // Streaming thread.
  AudioFormat delivered_format_;  // what downstream last learnt, at connection or in band
  bool discontinuity_ = true;     // the next sample starts a segment
  std::atomic<REFERENCE_TIME> last_sample_time_{0};
};

}  // namespace dshow::source
