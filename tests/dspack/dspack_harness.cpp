/*
 * Drives dspack filters on a small DirectShow graph in which the test decides what is sent and
 * what time it is. Harness owns the filters and joins them to a TestGraph, which records their
 * events. TestSource fills a sample and delivers it through its pin, and TestSink or TestRenderer
 * at the other end records what arrives. A renderer that waits on TestClock is woken when SetTime
 * reaches its advise. Samples may be delivered on another thread than the test's, so the lists of
 * records are kept under locks and handed out as copies. Connect first, then pause or run; the
 * destructor of Harness stops and disconnects.
 */
#include "dspack_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace dspacktest {

// A width of 32 bits means float, any other PCM. The sizes follow from the arguments: 16 bits, 2
// channels at 44100 Hz give blocks of 2 * 16 / 8 = 4 bytes and 176400 bytes a second.
TBCMediaType AudioType(WORD bits, DWORD rate, WORD channels) {
  TBCMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = bits == 32 ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX format{};
  format.wFormatTag = bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  type.SetFormat(&format, sizeof(format));
  type.lSampleSize = format.nBlockAlign;
  return type;
}

// The picture is described as 32 bits a pixel whatever the subtype, so 640 x 480 gives 640 * 480 *
// 4 = 1228800 bytes. The size is a plain product, so width and height are expected to be positive.
TBCMediaType VideoType(const GUID& subtype, LONG width, LONG height) {
  TBCMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  VIDEOINFOHEADER format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 4);
  type.SetFormat(&format, sizeof(format));
  type.lSampleSize = format.bmiHeader.biSizeImage;
  return type;
}

// ---- TestClock ------------------------------------------------------------------------------------

HRESULT TestClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TestClock::GetTime(REFERENCE_TIME* time) {
  vg::MutexLock lock(lock_);
  *time = now_;
  return S_OK;
}

// The due time is base + stream. One that has been reached signals the event at once and leaves
// nothing pending. The check and the entry share one lock with SetTime; otherwise the clock could
// pass the due time between them and the event would not be set by that step.
HRESULT TestClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) {
  vg::MutexLock lock(lock_);
  if (base + stream <= now_) {
    SetEvent(reinterpret_cast<HANDLE>(event));
    *cookie = 0;
    return S_OK;
  }
  *cookie = next_cookie_++;
  advises_[*cookie] = {base + stream, event};
  return S_OK;
}

HRESULT TestClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) { return E_NOTIMPL; }

// S_FALSE means that nothing was pending under the cookie, for instance because the advise has
// fired already.
HRESULT TestClock::Unadvise(DWORD_PTR cookie) {
  vg::MutexLock lock(lock_);
  return advises_.erase(cookie) ? S_OK : S_FALSE;
}

// Fires each advise whose time is reached, the exact time included: one for 300 ms stays at 299
// and fires at 300. A fired advise is erased, so PendingAdvises counts only waits that are still
// open; erase returns the next entry, which keeps the loop valid.
void TestClock::SetTime(REFERENCE_TIME time) {
  vg::MutexLock lock(lock_);
  now_ = time;
  for (auto it = advises_.begin(); it != advises_.end();) {
    if (it->second.first <= now_) {
      SetEvent(reinterpret_cast<HANDLE>(it->second.second));
      it = advises_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TestClock::PendingAdvises() {
  vg::MutexLock lock(lock_);
  return advises_.size();
}

// ---- TestGraph ------------------------------------------------------------------------------------

HRESULT TestGraph::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TestGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    vg::MutexLock lock(lock_);
    events_.push_back({code, param1, param2});
  }
  // Notified after the lock is released, so that a woken WaitFor can take it at once.
  changed_.notify_all();
  return S_OK;
}

std::vector<GraphEvent> TestGraph::Events() {
  vg::MutexLock lock(lock_);
  return events_;
}

int TestGraph::Count(LONG code) {
  vg::MutexLock lock(lock_);
  return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const GraphEvent& e) { return e.code == code; }));
}

// Takes no lock itself: the caller must hold lock_, as WaitFor does. Count locks on its own and is
// for callers that do not hold it.
bool TestGraph::HasEvent(LONG code) {
  return std::any_of(events_.begin(), events_.end(), [&](const GraphEvent& e) { return e.code == code; });
}

bool TestGraph::WaitFor(LONG code, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so wake-ups for other events do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  vg::MutexLock lock(lock_);
  while (!HasEvent(code))
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  // Looks once more after a timeout, so an event that came in right at the deadline still counts.
  return HasEvent(code);
}

// ---- TestSource -----------------------------------------------------------------------------------

TestSourcePin::TestSourcePin(TestSource* source)
    : TBCBaseOutputPin("TestSourcePin", source, &source->InterfaceLock(), WTEXT("Out")), source_(source) {}

HRESULT TestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

// Accepts exactly the offered types, compared by content with their format blocks; a refusal is
// S_FALSE, not an error.
HRESULT TestSourcePin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  for (const TBCMediaType& offered : source_->types) {
    if (MediaTypesEqual(offered, *type)) return S_OK;
  }
  return S_FALSE;
}

// Positions count from 0 in the order of the constructor's list; with two types, position 2 ends
// the enumeration.
HRESULT TestSourcePin::GetMediaType(int position, TBCMediaType* type) {
  if (position < 0 || position >= static_cast<int>(source_->types.size())) return VFW_S_NO_MORE_ITEMS;
  *type = source_->types[position];
  return S_OK;
}

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Only raises what the other side asked for: if it wants 4 buffers and the source has 2, the
  // request stays at 4.
  request->cBuffers = std::max(request->cBuffers, source_->buffers);
  request->cbBuffer = std::max(request->cbBuffer, source_->buffer_size);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT TestSourcePin::GetCapabilities(DWORD* capabilities) {
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  return S_OK;
}

// A fixed length, which the seeking tests compare against.
HRESULT TestSourcePin::GetDuration(LONGLONG* duration) {
  *duration = 10 * kUnitsPerSecond;
  return S_OK;
}

// Only notes the position for the test to read; the source does not move, and the stop position
// and flags are ignored.
HRESULT TestSourcePin::SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) {
  if (current) last_seek = *current;
  return S_OK;
}

TestSource::TestSource(std::vector<TBCMediaType> offered, LONG buffer_count, LONG size)
    : TBCBaseFilter("TestSource", nullptr, GUID_NULL), types(std::move(offered)), buffers(buffer_count),
      buffer_size(size), pin_(std::make_unique<TestSourcePin>(this)) {}

TestSource::~TestSource() = default;

TBCBasePin* TestSource::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

// Delivers on the calling thread and returns the receiver's answer, so it blocks for as long as a
// renderer holds the sample. The bytes must fit into the buffer, which DecideBufferSize asks to be
// at least buffer_size long.
HRESULT TestSource::Push(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                         const AM_MEDIA_TYPE* type) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = pin_->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
  // Without committed buffers, as after a stop, the push ends here and nothing is delivered.
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
  // SetTime takes pointers to non-const values, hence the copies. A null start or stop is passed
  // on as null and not as time 0.
  REFERENCE_TIME start_copy = start ? *start : 0;
  REFERENCE_TIME stop_copy = stop ? *stop : 0;
  sample->SetTime(start ? &start_copy : nullptr, stop ? &stop_copy : nullptr);
  if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
  return pin_->Deliver(sample.get());
}

HRESULT TestSource::PushAt(REFERENCE_TIME start, REFERENCE_TIME stop, const std::vector<BYTE>& bytes) {
  return Push(bytes, &start, &stop);
}

std::future<HRESULT> TestSource::PushAtAsync(REFERENCE_TIME start, REFERENCE_TIME stop) {
  // The launch policy forces a thread of its own; a deferred push would not start until the future
  // is asked. The task uses this source, which must therefore outlive it, and the future's
  // destructor waits for the push to end.
  return std::async(std::launch::async, [this, start, stop] { return PushAt(start, stop); });
}

// ---- TestSink -------------------------------------------------------------------------------------

TestSinkPin::TestSinkPin(TestSink* sink) : TBCBaseInputPin("TestSinkPin", sink, &sink->InterfaceLock(), WTEXT("In")), sink_(sink) {}

HRESULT TestSinkPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return type->majortype == sink_->major ? S_OK : S_FALSE; }

HRESULT TestSinkPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // S_FALSE also leaves here: a sample refused during a flush is not recorded.
  if (hr != S_OK) return hr;
  ReceivedSample received{};
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // A copy of the bytes, since the buffer goes back to the allocator after delivery and is filled
  // again.
  received.bytes.assign(data, data + sample->GetActualDataLength());
  received.time_result = sample->GetTime(&received.start, &received.stop);
  received.identity = sample;
  received.sync_point = sample->IsSyncPoint() == S_OK;
  received.discontinuity = sample->IsDiscontinuity() == S_OK;
  vg::MutexLock lock(sink_->lock_);
  sink_->samples_.push_back(std::move(received));
  return S_OK;
}

HRESULT TestSinkPin::EndOfStream() {
  const HRESULT hr = TBCBaseInputPin::EndOfStream();
  // Counts only ends that the base class accepted, whereas the two flush counters below go up
  // before the base class is asked.
  if (hr == S_OK) ++sink_->ends;
  return hr;
}

HRESULT TestSinkPin::BeginFlush() {
  ++sink_->begin_flushes;
  return TBCBaseInputPin::BeginFlush();
}

HRESULT TestSinkPin::EndFlush() {
  ++sink_->end_flushes;
  return TBCBaseInputPin::EndFlush();
}

HRESULT TestSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  sink_->segment_start = start;
  return TBCBaseInputPin::NewSegment(start, stop, rate);
}

TestSink::TestSink(const GUID& major_type)
    : TBCBaseFilter("TestSink", nullptr, GUID_NULL), major(major_type), pin_(std::make_unique<TestSinkPin>(this)) {}

TestSink::~TestSink() = default;

TBCBasePin* TestSink::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

std::vector<ReceivedSample> TestSink::Samples() {
  vg::MutexLock lock(lock_);
  return samples_;
}

// ---- TestRenderer ---------------------------------------------------------------------------------

constexpr CLSID kTestRendererClass{0x7A0C51E2, 0x1D3B, 0x4F6A, {0x9B, 0x11, 0x2C, 0x44, 0x80, 0x3E, 0x6D, 0x51}};

TestRenderer::TestRenderer(const GUID& major_type, IUnknown* outer)
    : TBCBaseRenderer(kTestRendererClass, "TestRenderer", outer, nullptr), major(major_type) {}

// Refuses with an error code where TestSinkPin uses S_FALSE, so the tests also cover a failing
// CheckMediaType.
HRESULT TestRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return type->majortype == major ? S_OK : E_INVALIDARG;
}

HRESULT TestRenderer::SetMediaType(const AM_MEDIA_TYPE* type) {
  char entry[32];
  // Writes the first field of the subtype as eight hex digits, so PCM reads "type 00000001". That
  // takes 14 characters with the terminator, well within the 32.
  std::snprintf(entry, sizeof(entry), "type %08x", static_cast<unsigned>(type->subtype.Data1));
  vg::MutexLock lock(log_lock_);
  log_.push_back(entry);
  return S_OK;
}

HRESULT TestRenderer::DoRenderSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  // Stays -1 when there is no clock. The time is read before the callback runs, so a slow callback
  // does not shift it.
  REFERENCE_TIME now = -1;
  if (ComPtr<IReferenceClock> clock = Clock()) clock->GetTime(&now);
  // Called without log_lock_ held, so the callback may itself ask for Log or Renders.
  if (on_render) on_render(sample);
  {
    vg::MutexLock lock(log_lock_);
    // One lock covers the three records, so the count agrees with the lists. Times are logged in
    // whole milliseconds: 50 * kMs gives "render 50".
    log_.push_back("render " + std::to_string(start / kMs));
    render_clock_times_.push_back(now);
    ++renders_;
  }
  log_changed_.notify_all();
  return S_OK;
}

std::vector<std::string> TestRenderer::Log() {
  vg::MutexLock lock(log_lock_);
  return log_;
}

std::vector<REFERENCE_TIME> TestRenderer::RenderClockTimes() {
  vg::MutexLock lock(log_lock_);
  return render_clock_times_;
}

int TestRenderer::Renders() {
  vg::MutexLock lock(log_lock_);
  return renders_;
}

// Waits for at least `count` renders since the renderer was made, not for that many more. As in
// TestGraph::WaitFor, the deadline is fixed once and the count is checked again after a timeout.
bool TestRenderer::WaitForRenders(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  vg::MutexLock lock(log_lock_);
  while (renders_ < count)
    if (log_changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return renders_ >= count;
}

// ---- Harness --------------------------------------------------------------------------------------

Harness::Harness(TestSource* source_filter, TBCBaseFilter* middle, TestSink* sink_filter)
    : source(source_filter), filter(middle), sink(sink_filter), graph(new TestGraph) {
  graph_ref_ = Adopt<IFilterGraph>(graph);
  // The list runs from downstream to upstream, and Pause, Run and Stop follow it. The receiver is
  // thus ready before the source starts, and on Stop a waiting renderer lets go of its sample
  // before the source is stopped. There is no sink when the filter under test is itself the
  // renderer.
  if (sink) filters_.push_back(Adopt<IBaseFilter>(sink));
  filters_.push_back(Adopt<IBaseFilter>(filter));
  filters_.push_back(Adopt<IBaseFilter>(source));
  for (auto& f : filters_) f->JoinFilterGraph(graph, WTEXT("filter"));
}

Harness::~Harness() {
  // Has to come first, as pins refuse to disconnect while their filter is not stopped.
  Stop();
  // Connected pins hold each other's filters: break the connections so that everything goes.
  for (auto& f : filters_) {
    // Valid because the constructor takes nothing but filters derived from TBCBaseFilter.
    auto* base = static_cast<TBCBaseFilter*>(f.get());
    for (int i = 0; i < base->GetPinCount(); ++i) {
      if (TBCBasePin* pin = base->GetPin(i)) pin->Disconnect();
    }
    f->SetSyncSource(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
  }
}

// Takes pin 0 of the filter under test as its input and, below, pin 1 as its output. With a null
// type the pins agree on one themselves.
HRESULT Harness::ConnectSource(const AM_MEDIA_TYPE* type) { return source->Pin()->Connect(filter->GetPin(0), type); }

HRESULT Harness::ConnectSink(const AM_MEDIA_TYPE* type) { return filter->GetPin(1)->Connect(sink->Pin(), type); }

void Harness::SetClock(IReferenceClock* clock) {
  for (auto& f : filters_) f->SetSyncSource(clock);
}

// Gives up at the first failure, leaving the filters before it paused. A success code other than
// S_OK is passed on, so S_FALSE from a renderer that waits for its cue is what the test sees, even
// if the source answers S_OK.
HRESULT Harness::Pause() {
  HRESULT result = S_OK;
  for (auto& f : filters_) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) return hr;
    if (hr != S_OK) result = hr;
  }
  return result;
}

// Unlike Pause, this reports each success as S_OK, so a filter's S_FALSE is not seen here.
HRESULT Harness::Run(REFERENCE_TIME start) {
  for (auto& f : filters_) {
    const HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Goes on after a failure so that each filter is asked to stop, and returns the last failure.
HRESULT Harness::Stop() {
  HRESULT result = S_OK;
  for (auto& f : filters_) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace dspacktest
