// Test doubles for the filter base classes: a clock the test drives, a graph stub that records the
// events filters send, a source filter whose output pin the test pushes samples through, a sink
// that records what reaches it, a renderer that records what it renders, and a harness that puts
// one filter between the source and the sink (or the source and a renderer).
//
// Threads: Push runs on the calling thread, which becomes the streaming thread; tests that expect
// it to block run it on a thread of their own (PushAsync). Everything else is the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "tbc_classes.h"
#include "thread_annotations.h"

namespace dspacktest {

using namespace std::chrono_literals;

inline constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;

inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A new object of a base class, with the caller's first reference.
template <class I, class T>
ComPtr<I> Adopt(T* object) {
  return ComPtr<I>(static_cast<I*>(object));
}

TBCMediaType AudioType(WORD bits = 16, DWORD rate = 48000, WORD channels = 2);
TBCMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_RGB32, LONG width = 4, LONG height = 2);

// ---- Clock ----------------------------------------------------------------------------------------
// Time stands still until SetTime; advises fall due then. Any thread may call it.
class TestClock final : public TBCUnknown, public IReferenceClock {
 public:
  TestClock() : TBCUnknown("TestClock", nullptr) {}
  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

  void SetTime(REFERENCE_TIME time);  // signals the advises due by then
  size_t PendingAdvises();

 private:
  vg::Mutex lock_;
  REFERENCE_TIME now_ GUARDED_BY(lock_) = 0;
  DWORD_PTR next_cookie_ GUARDED_BY(lock_) = 1;
  std::map<DWORD_PTR, std::pair<REFERENCE_TIME, HEVENT>> advises_ GUARDED_BY(lock_);
};

// ---- Graph stub -------------------------------------------------------------------------------------
struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class TestGraph final : public TBCUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  TestGraph() : TBCUnknown("TestGraph", nullptr) {}
  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  std::vector<GraphEvent> Events();
  int Count(LONG code);
  bool WaitFor(LONG code, std::chrono::milliseconds timeout);

 private:
  bool HasEvent(LONG code) REQUIRES(lock_);

  vg::Mutex lock_;
  std::condition_variable_any changed_;
  std::vector<GraphEvent> events_ GUARDED_BY(lock_);
};

// ---- Source -----------------------------------------------------------------------------------------
class TestSource;

// The source's output pin "Out": offers the source's types; answers IMediaSeeking with a recorder.
class TestSourcePin final : public TBCBaseOutputPin, public IMediaSeeking {
 public:
  explicit TestSourcePin(TestSource* source);
  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking: duration 10 s; SetPositions is recorded; the rest is not offered.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  std::atomic<LONGLONG> last_seek{-1};

 private:
  TestSource* const source_;
};

class TestSource final : public TBCBaseFilter {
 public:
  explicit TestSource(std::vector<TBCMediaType> types, LONG buffers = 4, LONG buffer_size = 4096);
  ~TestSource() override;
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  TestSourcePin* Pin() { return pin_.get(); }

  // One sample through the pin (GetDeliveryBuffer, fill, Deliver): the downstream Receive result,
  // or the failure of getting a buffer. Null `start`: no time stamps; null `stop`: start only.
  HRESULT Push(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
               const AM_MEDIA_TYPE* type = nullptr);
  HRESULT PushAt(REFERENCE_TIME start, REFERENCE_TIME stop, const std::vector<BYTE>& bytes = {1, 2, 3, 4});
  std::future<HRESULT> PushAtAsync(REFERENCE_TIME start, REFERENCE_TIME stop);

  const std::vector<TBCMediaType> types;
  const LONG buffers;
  const LONG buffer_size;

 private:
  std::unique_ptr<TestSourcePin> pin_;
};

// ---- Sink ---------------------------------------------------------------------------------------------
struct ReceivedSample {
  std::vector<BYTE> bytes;
  HRESULT time_result;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  IMediaSample* identity;  // not referenced: only compared
  bool sync_point;
  bool discontinuity;
};

class TestSink;

class TestSinkPin final : public TBCBaseInputPin {
 public:
  explicit TestSinkPin(TestSink* sink);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  TestSink* const sink_;
};

// Accepts every type of `major`; records samples, ends of stream, flushes and segments.
class TestSink final : public TBCBaseFilter {
 public:
  explicit TestSink(const GUID& major);
  ~TestSink() override;
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  TestSinkPin* Pin() { return pin_.get(); }

  std::vector<ReceivedSample> Samples();
  const GUID major;
  std::atomic<int> ends{0};
  std::atomic<int> begin_flushes{0};
  std::atomic<int> end_flushes{0};
  std::atomic<REFERENCE_TIME> segment_start{-1};

 private:
  friend class TestSinkPin;
  vg::Mutex lock_;
  std::vector<ReceivedSample> samples_ GUARDED_BY(lock_);
  std::unique_ptr<TestSinkPin> pin_;
};

// ---- Renderer -----------------------------------------------------------------------------------------
// Accepts types of `major`; logs "type <subtype Data1 in hex>" for every SetMediaType and
// "render <start in ms>" for every DoRenderSample, with the clock time of each render.
class TestRenderer final : public TBCBaseRenderer {
 public:
  explicit TestRenderer(const GUID& major = MEDIATYPE_Audio, IUnknown* outer = nullptr);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  std::vector<std::string> Log();
  std::vector<REFERENCE_TIME> RenderClockTimes();
  int Renders();
  bool WaitForRenders(int count, std::chrono::milliseconds timeout);
  std::function<void(IMediaSample*)> on_render;  // set before streaming

  const GUID major;

 private:
  vg::Mutex log_lock_;
  std::condition_variable_any log_changed_;
  std::vector<std::string> log_ GUARDED_BY(log_lock_);
  std::vector<REFERENCE_TIME> render_clock_times_ GUARDED_BY(log_lock_);
  int renders_ GUARDED_BY(log_lock_) = 0;
};

// ---- Harness ------------------------------------------------------------------------------------------
// The source connected to `filter` (its first pin); filters join one test graph and share a clock.
// Control calls go to every filter downstream first, as a graph does. The destructor stops and
// disconnects everything.
class Harness {
 public:
  Harness(TestSource* source, TBCBaseFilter* filter, TestSink* sink = nullptr);
  ~Harness();

  HRESULT ConnectSource(const AM_MEDIA_TYPE* type = nullptr);  // source "Out" -> filter pin 0
  HRESULT ConnectSink(const AM_MEDIA_TYPE* type = nullptr);    // filter pin 1 -> sink "In"
  void SetClock(IReferenceClock* clock);
  HRESULT Pause();
  HRESULT Run(REFERENCE_TIME start);
  HRESULT Stop();

  TestSource* source;
  TBCBaseFilter* filter;
  TestSink* sink;
  TestGraph* graph;

 private:
  std::vector<ComPtr<IBaseFilter>> filters_;  // downstream first
  ComPtr<IFilterGraph> graph_ref_;
};

}  // namespace dspacktest
