// Filters for the graph manager's tests, built on the filter base classes:
//   - TestSource: one output pin per stream ("audio" PCM, "video" RGB32, "compressed" video of a
//     private subtype); each pin pushes time-stamped samples on a streaming thread of its own from
//     Pause on, and seeks itself (IMediaSeeking on the pin: flush, new segment, times from 0);
//   - TestDecoder: turns the compressed video into RGB32, sample for sample;
//   - TestRenderer: accepts one major type and subtype and records every sample it renders with
//     the stream time at which it rendered it; it can offer a reference clock of its own.
// RegisterTestFilters() puts the source (for files whose text names their streams, e.g.
// "audio video") and the decoder into the graph's filter registry.
//
// Threads: the tests call the filters from the test thread and the graph's calls; each source pin's
// streaming thread delivers into the renderer.
#pragma once

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "dshow.h"
#include "tbc_base_renderer.h"
#include "tbc_output_pin.h"
#include "tbc_transform_filter.h"
#include "thread_annotations.h"

namespace vgtest {

// A private video subtype that only TestDecoder takes.
inline constexpr GUID kCompressedSubtype{0x43544756, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

enum class StreamKind { kAudio, kVideo, kCompressed };

TBCMediaType MediaTypeOf(StreamKind kind);

struct StreamSpec {
  StreamKind kind;
  REFERENCE_TIME period = 40 * kUnitsPerMillisecond;  // time between samples
  REFERENCE_TIME duration = kUnitsPerSecond;
  REFERENCE_TIME first = 0;  // time of the first sample
  int delay_first_ms = 0;    // how long the streaming thread takes before delivering anything
};

class TestSource;

class TestSourcePin final : public TBCBaseOutputPin, public IMediaSeeking {
 public:
  TestSourcePin(TestSource* source, const StreamSpec& spec, std::u16string_view name);
  ~TestSourcePin() override;

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  int SeekCount();

 private:
  void StartStreaming();
  void StopStreaming();
  void Stream(REFERENCE_TIME from);

  const StreamSpec spec_;
  std::thread thread_;  // the streaming thread; started and joined by the control thread
  std::atomic<bool> stop_{false};

  vg::Mutex mutex_;
  REFERENCE_TIME position_ GUARDED_BY(mutex_) = 0;  // where the next run of the stream starts
  int seeks_ GUARDED_BY(mutex_) = 0;
};

class TestSource final : public TBCBaseFilter {
 public:
  explicit TestSource(const std::vector<StreamSpec>& streams);
  ~TestSource() override;

  int GetPinCount() override;
  TBCBasePin* GetPin(int n) override;
  TestSourcePin* SourcePin(int n) { return pins_.at(n).get(); }

 private:
  std::vector<std::unique_ptr<TestSourcePin>> pins_;
};

class TestDecoder final : public TBCTransformFilter {
 public:
  TestDecoder();

  HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;
};

struct RenderedSample {
  REFERENCE_TIME start;        // the sample's start time
  REFERENCE_TIME stream_time;  // the renderer's stream time when it rendered the sample
};

class TestRenderer final : public TBCBaseRenderer {
 public:
  TestRenderer(const GUID& major, const GUID& subtype, bool own_clock = false);
  ~TestRenderer() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + own clock
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  std::vector<RenderedSample> Rendered();
  // Waits until `count` samples have been rendered; false after `milliseconds`.
  bool WaitForRendered(size_t count, int milliseconds);
  IReferenceClock* OwnClock() const { return own_clock_.get(); }

 private:
  const GUID major_;
  const GUID subtype_;
  ComPtr<IReferenceClock> own_clock_;

  vg::Mutex record_mutex_;
  std::condition_variable_any rendered_cv_;  // signalled by DoRenderSample, waited on by WaitForRendered
  std::vector<RenderedSample> rendered_ GUARDED_BY(record_mutex_);
};

// Makes the filter and hands it out with one reference (and the object for the test's own calls).
template <class Filter, class... Args>
ComPtr<IBaseFilter> MakeFilter(Filter** object, Args&&... args) {
  auto* filter = new Filter(std::forward<Args>(args)...);
  if (object) *object = filter;
  return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(filter));
}

// Registers TestSource and TestDecoder with the graph's registry once per process.
void RegisterTestFilters();

// Writes a stream list ("audio video", "compressed"...) to a file for the test source; its path.
std::string WriteStreamList(const std::string& file_name, const std::string& streams);

}  // namespace vgtest
