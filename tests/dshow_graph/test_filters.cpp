/*
 * Builds the small source, decoder and renderer that the graph tests connect and run. A stream
 * list on disk becomes a TestSource with one pin per word, and the types from MediaTypeOf decide
 * which pins accept each other. Going active starts a thread in a source pin; its samples pass
 * through the decoder, if one is connected, and end in DoRenderSample, which records them under a
 * mutex for the test to read. A pin's stop flag and start position tie that thread to seeks: one
 * run must be stopped and joined before the next begins.
 */
#include "test_filters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "filter_registry.h"
#include "fixtures.h"
#include "tbc_system_clock.h"
#include "utf_text.h"

namespace vgtest {
namespace {

constexpr CLSID kTestSourceClass{0x7A1E0001, 0x5B2C, 0x4D3E, {0x8F, 0x40, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
constexpr CLSID kTestDecoderClass{0x7A1E0002, 0x5B2C, 0x4D3E, {0x8F, 0x40, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
constexpr CLSID kTestRendererClass{0x7A1E0003, 0x5B2C, 0x4D3E, {0x8F, 0x40, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03}};

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
// 64 x 48 pixels at 4 bytes each make 12288 bytes. The compressed and audio streams get buffers of
// this size too, so one SetBufferProperties serves them all.
constexpr LONG kBufferSize = kWidth * kHeight * 4;

TBCMediaType VideoType(const GUID& subtype, DWORD compression) {
  TBCMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = kBufferSize;
  VIDEOINFOHEADER info{};
  info.AvgTimePerFrame = 40 * kUnitsPerMillisecond;
  // For the compressed kind the compression field equals Data1 of the subtype, the usual pairing
  // for FOURCC subtypes.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, compression, kBufferSize, 0, 0, 0, 0};
  type.SetFormat(&info, sizeof info);
  return type;
}

TBCMediaType AudioType() {
  TBCMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 4;
  // The numbers depend on each other: 2 channels of 16 bits make a 4-byte frame, and 48000 frames
  // a second make 192000 bytes a second.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  type.SetFormat(&format, sizeof format);
  return type;
}

// Compares major type and subtype only. The format block is ignored, so a type with another
// picture size still matches; a null type matches nothing.
bool SameKind(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE& b) {
  return a && a->majortype == b.majortype && a->subtype == b.subtype;
}

HRESULT SetBufferProperties(IMemAllocator* allocator) {
  ALLOCATOR_PROPERTIES wanted{2, kBufferSize, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant something other than what was asked, so the size it
  // reports decides.
  return actual.cbBuffer >= kBufferSize ? S_OK : E_FAIL;
}

// The test source's "file format": the names of its streams, separated by blanks.
HRESULT MakeSourceFor(LPCWSTR path, IBaseFilter** filter) {
  // The text "audio video" gives pins Out0 and Out1, and a repeated word gives a further pin. One
  // unknown word or an empty list rejects the whole file, and *filter is written only on success,
  // when the caller takes over the reference that Detach gives up.
  std::ifstream file(vgtext::Utf16ToUtf8(path));
  if (!file) return VFW_E_NOT_FOUND_FILE;
  std::vector<StreamSpec> streams;
  std::string word;
  while (file >> word) {
    if (word == "audio") streams.push_back({StreamKind::kAudio});
    else if (word == "video") streams.push_back({StreamKind::kVideo});
    else if (word == "compressed") streams.push_back({StreamKind::kCompressed});
    else return VFW_E_UNKNOWN_FILE_TYPE;
  }
  if (streams.empty()) return VFW_E_UNKNOWN_FILE_TYPE;
  *filter = MakeFilter<TestSource>(nullptr, streams).Detach();
  return S_OK;
}

// Where the base classes' constructors report a failure; the tests see failures through the calls.
HRESULT* ConstructionResult() {
  // One result per thread, so renderers built on different threads do not write to the same
  // variable, and the pointer stays valid after the constructor returns.
  thread_local HRESULT result = S_OK;
  return &result;
}

}  // namespace

TBCMediaType MediaTypeOf(StreamKind kind) {
  switch (kind) {
    case StreamKind::kAudio: return AudioType();
    case StreamKind::kVideo: return VideoType(MEDIASUBTYPE_RGB32, BI_RGB);
    case StreamKind::kCompressed: return VideoType(kCompressedSubtype, kCompressedSubtype.Data1);
  }
  // Reached only by a value outside the enumerators, which yields an empty type.
  return {};
}

std::string WriteStreamList(const std::string& file_name, const std::string& streams) {
  const std::string path = FixtureDir() + "/" + file_name;
  std::ofstream(path) << streams << "\n";
  return path;
}

void RegisterTestFilters() {
  // The initialiser of a local static runs once even when several threads get here together, so
  // repeated calls add no second entry to the registry.
  static const bool registered = [] {
    dshow::RegisterSource({u"Test Source", 0xFFFFFFFF, &MakeSourceFor});
    dshow::RegisterDecoder({u"Test Decoder", 0xFFFFFFFF,
                            [](const AM_MEDIA_TYPE& type) {
                              return type.majortype == MEDIATYPE_Video && type.subtype == kCompressedSubtype;
                            },
                            [](IBaseFilter** filter) {
                              *filter = MakeFilter<TestDecoder>(nullptr).Detach();
                              return S_OK;
                            }});
    return true;
  }();
  (void)registered;
}

// ---- TestSourcePin --------------------------------------------------------------------------------

TestSourcePin::TestSourcePin(TestSource* source, const StreamSpec& spec, std::u16string_view name)
    : TBCBaseOutputPin("test source pin", source, &source->InterfaceLock(), name), spec_(spec) {}

// Destroying a std::thread that is still joinable ends the process, so the join has to come before
// the members go.
TestSourcePin::~TestSourcePin() { StopStreaming(); }

HRESULT TestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

HRESULT TestSourcePin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  // Each pin takes exactly the kind its spec names, the same one GetMediaType proposes.
  return SameKind(type, MediaTypeOf(spec_.kind)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSourcePin::GetMediaType(int position, TBCMediaType* type) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = MediaTypeOf(spec_.kind);
  return S_OK;
}

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  return SetBufferProperties(allocator);
}

HRESULT TestSourcePin::Active() {
  const HRESULT hr = TBCBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // The thread starts only after the base class has succeeded, since its first steps already use
  // the connection and its buffers.
  StartStreaming();
  return S_OK;
}

HRESULT TestSourcePin::Inactive() {
  // The flag goes up first, so that a thread woken by the base class call sees it and does not
  // carry on. Joining before that call could wait forever on a thread that is itself waiting for a
  // buffer.
  stop_ = true;
  const HRESULT hr = TBCBaseOutputPin::Inactive();  // wakes a thread waiting for a buffer
  StopStreaming();
  return hr;
}

// Needs the previous thread to have been joined: assigning to a joinable std::thread ends the
// process. The flag is cleared before the thread exists, or the new run could see the old stop and
// quit at once.
void TestSourcePin::StartStreaming() {
  REFERENCE_TIME from;
  {
    vg::MutexLock lock(mutex_);
    from = position_;
  }
  stop_ = false;
  thread_ = std::thread(&TestSourcePin::Stream, this, from);
}

// Harmless to repeat or to call before any start, because only a joinable thread is joined.
void TestSourcePin::StopStreaming() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Samples restart at time 0 for the segment that begins at `from`.
void TestSourcePin::Stream(REFERENCE_TIME from) {
  const auto deliver_from = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec_.delay_first_ms);
  // Sleeps in steps of 2 ms so that a stop need not wait out the whole delay.
  while (!stop_ && std::chrono::steady_clock::now() < deliver_from)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  DeliverNewSegment(from, spec_.duration, 1.0);
  REFERENCE_TIME t = spec_.first;
  // Rounds up to the first sample time at or after the seek target. With first 0, period 40 ms and
  // from 100 ms, t becomes 120 ms and that sample is stamped 20 ms, relative to the new segment.
  if (from > t) t += (from - t + spec_.period - 1) / spec_.period * spec_.period;
  for (; t < spec_.duration; t += spec_.period) {
    if (stop_) return;
    ComPtr<IMediaSample> sample;
    // Anything but S_OK ends the run, success codes such as S_FALSE included, and no end of stream
    // follows.
    if (GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0) != S_OK) return;
    REFERENCE_TIME start = t - from;
    REFERENCE_TIME stop = start + spec_.period;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(16);
    if (Deliver(sample.get()) != S_OK) return;
  }
  // A run that was told to stop must not announce an end; a seek may be about to start another.
  if (!stop_) DeliverEndOfStream();
}

// Only an absolute current position moves the stream; other requests return S_OK without counting
// as a seek, and the stop position is ignored. Targets are clamped, so 1.5 s in a 1 s stream
// becomes 1 s, and the next run then delivers a segment and an end of stream but no samples.
HRESULT TestSourcePin::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD) {
  (void)stop;
  if ((current_flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
  if (!current) return E_POINTER;
  const REFERENCE_TIME target = std::clamp<REFERENCE_TIME>(*current, 0, spec_.duration);
  const bool active = Filter()->IsActive();
  if (active) {
    // The order matters: the flag prevents further samples, the begin of the flush releases a
    // thread held up downstream, and the join ensures no old sample arrives after the flush ends.
    stop_ = true;
    DeliverBeginFlush();
    StopStreaming();
    DeliverEndFlush();
  }
  {
    vg::MutexLock lock(mutex_);
    position_ = target;
    ++seeks_;
  }
  // An inactive pin just keeps the new position, which the next Active picks up.
  if (active) StartStreaming();
  return S_OK;
}

int TestSourcePin::SeekCount() {
  vg::MutexLock lock(mutex_);
  return seeks_;
}

HRESULT TestSourcePin::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                  AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
  return S_OK;
}

HRESULT TestSourcePin::CheckCapabilities(DWORD* capabilities) {
  DWORD have = 0;
  GetCapabilities(&have);
  if (!capabilities) return E_POINTER;
  // S_OK only if every requested bit is offered; a single missing one gives S_FALSE.
  return (*capabilities & ~have) == 0 ? S_OK : S_FALSE;
}

HRESULT TestSourcePin::IsFormatSupported(const GUID* format) {
  return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT TestSourcePin::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT TestSourcePin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT TestSourcePin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

// S_FALSE counts as success in COM, so an unsupported format is turned into a real error here.
HRESULT TestSourcePin::SetTimeFormat(const GUID* format) { return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG; }

HRESULT TestSourcePin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = spec_.duration;
  return S_OK;
}

HRESULT TestSourcePin::GetStopPosition(LONGLONG* stop) { return GetDuration(stop); }

// Reports where the last seek put the start, 0 before any; streaming does not advance it.
HRESULT TestSourcePin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  vg::MutexLock lock(mutex_);
  *current = position_;
  return S_OK;
}

// Media time is the only format, so the value passes through and the format arguments are ignored.
HRESULT TestSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source, const GUID*) {
  if (!target) return E_POINTER;
  *target = source;
  return S_OK;
}

HRESULT TestSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) GetCurrentPosition(current);
  if (stop) GetStopPosition(stop);
  return S_OK;
}

HRESULT TestSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = spec_.duration;
  return S_OK;
}

HRESULT TestSourcePin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_INVALIDARG; }

HRESULT TestSourcePin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

HRESULT TestSourcePin::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- TestSource -----------------------------------------------------------------------------------

TestSource::TestSource(const std::vector<StreamSpec>& streams) : TBCBaseFilter("test source", nullptr, kTestSourceClass) {
  int index = 0;
  for (const StreamSpec& spec : streams) {
    const std::u16string name = u"Out" + vgtext::Utf8ToUtf16(std::to_string(index++));
    pins_.push_back(std::make_unique<TestSourcePin>(this, spec, name));
  }
}

// The pins are destroyed before the base class part, so their threads are joined while the base
// filter still exists.
TestSource::~TestSource() = default;

int TestSource::GetPinCount() { return static_cast<int>(pins_.size()); }

TBCBasePin* TestSource::GetPin(int n) { return n >= 0 && n < GetPinCount() ? pins_[n].get() : nullptr; }

// ---- TestDecoder ----------------------------------------------------------------------------------

TestDecoder::TestDecoder() : TBCTransformFilter("test decoder", nullptr, kTestDecoderClass) {}

HRESULT TestDecoder::CheckInputType(const AM_MEDIA_TYPE* type) {
  return SameKind(type, MediaTypeOf(StreamKind::kCompressed)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Looks at the output alone; CheckInputType judges the input.
HRESULT TestDecoder::CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE* output) {
  return SameKind(output, MediaTypeOf(StreamKind::kVideo)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestDecoder::GetMediaType(int position, TBCMediaType* type) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = MediaTypeOf(StreamKind::kVideo);
  return S_OK;
}

HRESULT TestDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  return SetBufferProperties(allocator);
}

// Sets the length only and writes no pixels, so tests can rely on timing and counts but not on
// picture content.
HRESULT TestDecoder::Transform(IMediaSample*, IMediaSample* output) { return output->SetActualDataLength(16); }

// ---- TestRenderer ---------------------------------------------------------------------------------

TestRenderer::TestRenderer(const GUID& major, const GUID& subtype, bool own_clock)
    : TBCBaseRenderer(kTestRendererClass, "test renderer", nullptr, ConstructionResult()), major_(major), subtype_(subtype) {
  if (own_clock) {
    HRESULT hr = S_OK;
    own_clock_ = ComPtr<IReferenceClock>(static_cast<IReferenceClock*>(new TBCSystemClock("renderer clock", nullptr, &hr)));
  }
}

TestRenderer::~TestRenderer() = default;

HRESULT TestRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // Without a clock of its own, the request goes to the base class like any other.
  if (riid == IID_IReferenceClock && own_clock_) return own_clock_->QueryInterface(riid, object);
  return TBCBaseRenderer::NonDelegatingQueryInterface(riid, object);
}

HRESULT TestRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
  return type && type->majortype == major_ && type->subtype == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestRenderer::DoRenderSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  REFERENCE_TIME now = 0;
  // Stream time is read before taking the lock, so waiting for a reading test does not add to the
  // recorded time.
  StreamTime(now);
  vg::MutexLock lock(record_mutex_);
  rendered_.push_back({start, now});
  rendered_cv_.notify_all();
  return S_OK;
}

std::vector<RenderedSample> TestRenderer::Rendered() {
  vg::MutexLock lock(record_mutex_);
  // Returns a copy made under the lock, which the test can walk through while samples keep
  // arriving.
  return rendered_;
}

bool TestRenderer::WaitForRendered(size_t count, int milliseconds) {
  // One fixed deadline covers the whole wait, so samples that wake it early do not extend it. The
  // final comparison still counts a sample that arrives right at the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  vg::MutexLock lock(record_mutex_);
  while (rendered_.size() < count)
    if (rendered_cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  return rendered_.size() >= count;
}

}  // namespace vgtest
