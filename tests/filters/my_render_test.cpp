// TMyRender against the real host audio library (no-sound device) and the filter base classes, fed
// by a test upstream filter: accepted formats, the push stream and mixer made per format, flush,
// stop, the schedule of held samples on the renderer's own clock, and its COM identity.

#include "my_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bass_internal.h"
#include "bassmix.h"
#include "debug_recorder.h"
#include "paced_output.h"
#include "test_audio_source.h"

namespace {

using vgtest::TestAudioSource;
using vgtest::WaveType;

constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;
constexpr DWORD kFormatFlags = BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT;

void InitHostLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr)); });
}

using vgtest::DebugRecorder;

WString Decimal(int code) {
  std::string digits = std::to_string(code);
  return WString(digits.begin(), digits.end());
}

BASS_CHANNELINFO InfoOf(DWORD handle) {
  BASS_CHANNELINFO info{};
  EXPECT_TRUE(BASS_ChannelGetInfo(handle, &info)) << "handle " << handle << " error " << BASS_ErrorGetCode();
  return info;
}

bool IsFreed(DWORD handle) {
  BASS_CHANNELINFO info{};
  return !BASS_ChannelGetInfo(handle, &info) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
}

DWORD Queued(DWORD push_stream) { return BASS_ChannelGetData(push_stream, nullptr, BASS_DATA_AVAILABLE); }

std::vector<uint8_t> Ramp(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

// The streaming thread of a decoder: 20 ms samples of 48 kHz stereo 16-bit audio, back to back,
// each delivered as soon as the renderer takes the one before, until `stop` or an error.
void DeliverSamples(TestAudioSource& source, const std::atomic<bool>& stop) {
  constexpr REFERENCE_TIME kSampleTime = 20 * kMs;
  const std::vector<uint8_t> bytes = Ramp(960 * 4, 1);
  for (REFERENCE_TIME at = 0; !stop.load(); at += kSampleTime) {
    const TestAudioSource::Times times{at, at + kSampleTime};
    if (source.Deliver(bytes, &times) != S_OK) return;
  }
}

class MyRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitHostLibraryOnce(); }

  void TearDown() override {
    StopStreaming();
    ReleaseFilters();
  }

  // Stops both filters and lets them go. Connected pins hold each other's filters, so the
  // connection is broken first, as a graph does when it removes them.
  void ReleaseFilters() {
    if (source_) {
      renderer_->Stop();
      source_->Stop();
      source_->Output()->Disconnect();
      renderer_->InputPin()->Disconnect();
    }
    source_ = nullptr;
    renderer_ = nullptr;
  }

  // A renderer with these host flags that is its own sync source, as the add-on makes it.
  void MakeRenderer(DWORD flags) {
    HRESULT hr = S_OK;
    renderer_ = ComPtr<TMyRender>(new TMyRender("mr", nullptr, hr));
    ASSERT_EQ(hr, S_OK);
    renderer_->SetChanFlags(flags);
    ASSERT_EQ(renderer_->SetSyncSource(renderer_.As<IReferenceClock>().get()), S_OK);
  }

  // Connects a test source offering `type` to the renderer's input pin "In".
  HRESULT Connect(const AM_MEDIA_TYPE& type) {
    source_ = ComPtr<TestAudioSource>(new TestAudioSource(type));
    return source_->ConnectTo(renderer_->InputPin());
  }

  // Pauses, then runs renderer and source (downstream first, as the graph does) from now on.
  void RunNow() {
    renderer_->Pause();
    ASSERT_EQ(source_->Pause(), S_OK);
    REFERENCE_TIME now = 0;
    ASSERT_EQ(renderer_->GetTime(&now), S_OK);
    ASSERT_EQ(renderer_->Run(now), S_OK);
    ASSERT_EQ(source_->Run(now), S_OK);
  }

  // Connects a float renderer to 48 kHz stereo 16-bit audio, runs both filters from now and
  // delivers samples back to back (DeliverSamples) until StopStreaming; the time the graph runs from.
  REFERENCE_TIME RunWithSamples() {
    MakeRenderer(BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    EXPECT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 48000, 2)), S_OK);
    renderer_->Pause();
    EXPECT_EQ(source_->Pause(), S_OK);
    streaming_ = std::thread([this] { DeliverSamples(*source_, stop_streaming_); });
    REFERENCE_TIME start = 0;
    EXPECT_EQ(renderer_->GetTime(&start), S_OK);
    EXPECT_EQ(renderer_->Run(start), S_OK);
    EXPECT_EQ(source_->Run(start), S_OK);
    return start;
  }

  void StopStreaming() {
    if (!streaming_.joinable()) return;
    stop_streaming_ = true;
    renderer_->Stop();
    source_->Stop();
    streaming_.join();
  }

  DebugRecorder debug_;
  ComPtr<TMyRender> renderer_;
  ComPtr<TestAudioSource> source_;
  std::atomic<bool> stop_streaming_{false};
  std::thread streaming_;
};

TEST_F(MyRenderTest, AcceptsPcmAndFloatWaveAudioOnlyInSizesThePushStreamHolds) {
  struct Case {
    const char* what;
    GUID major, sub, format;
    WORD bits;
    ULONG format_bytes;
    HRESULT expected;
  };
  const Case cases[] = {
      {"8-bit PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 8, 18, S_OK},
      {"16-bit PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 18, S_OK},
      {"32-bit float", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, 32, 18, S_OK},
      {"extensible-size block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 40, S_OK},
      {"24-bit PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 24, 18, E_INVALIDARG},
      {"32-bit integer PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 32, 18, E_INVALIDARG},
      {"64-bit float", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, 64, 18, E_INVALIDARG},
      {"16-bit float", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, 16, 18, E_INVALIDARG},
      {"video major type", MEDIATYPE_Video, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 18, E_INVALIDARG},
      {"stream major type", MEDIATYPE_Stream, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 18, E_INVALIDARG},
      {"RGB32 subtype", MEDIATYPE_Audio, MEDIASUBTYPE_RGB32, FORMAT_WaveFormatEx, 16, 18, E_INVALIDARG},
      {"video format type", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo, 16, 18, E_INVALIDARG},
      {"no format block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 0, E_INVALIDARG},
      {"short format block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 16, E_INVALIDARG},
  };
  MakeRenderer(BASS_STREAM_DECODE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBCMediaType type = WaveType(c.sub, c.bits, 44100, 2, c.format_bytes);
    type.majortype = c.major;
    type.formattype = c.format;
    EXPECT_EQ(renderer_->CheckMediaType(&type), c.expected);
    EXPECT_EQ(renderer_->InputPin()->QueryAccept(&type), c.expected == S_OK ? S_OK : S_FALSE);
    if (c.expected != S_OK) {
      EXPECT_EQ(renderer_->SetMediaType(&type), E_INVALIDARG);
      EXPECT_EQ(renderer_->PushChan(), 0u);
      EXPECT_EQ(renderer_->OutChan(), 0u);
    }
  }
  EXPECT_EQ(renderer_->CheckMediaType(nullptr), E_POINTER);
  EXPECT_EQ(renderer_->SetMediaType(nullptr), E_POINTER);
  EXPECT_EQ(renderer_->DoRenderSample(nullptr), E_POINTER);
}

TEST_F(MyRenderTest, RefusedFormatRefusesTheConnection) {
  MakeRenderer(BASS_STREAM_DECODE);
  TBCMediaType wide = WaveType(MEDIASUBTYPE_PCM, 24, 48000, 2);
  EXPECT_TRUE(FAILED(Connect(wide)));
  EXPECT_EQ(renderer_->InputPin()->ReceiveConnection(source_->Output(), &wide), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(renderer_->InputPin()->IsConnected());
  EXPECT_EQ(renderer_->OutChan(), 0u);
  EXPECT_TRUE(debug_.Texts().empty());
}

TEST_F(MyRenderTest, ConnectionMakesAPushStreamOfTheFormatAndAStereoMixerOfTheHostFormat) {
  struct Case {
    const char* what;
    GUID sub;
    WORD bits;
    DWORD rate;
    WORD channels;
    DWORD host_flags;
    DWORD push_format;   // sample-format flags expected on the push stream
    DWORD mixer_format;  // and on the mixer
  };
  const Case cases[] = {
      {"8-bit PCM 22050 Hz mono", MEDIASUBTYPE_PCM, 8, 22050, 1, BASS_STREAM_DECODE, BASS_SAMPLE_8BITS, 0},
      {"16-bit PCM under a float host", MEDIASUBTYPE_PCM, 16, 44100, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, 0,
       BASS_SAMPLE_FLOAT},
      {"float 5.1 under an 8-bit host", MEDIASUBTYPE_IEEE_FLOAT, 32, 48000, 6, BASS_STREAM_DECODE | BASS_SAMPLE_8BITS,
       BASS_SAMPLE_FLOAT, BASS_SAMPLE_8BITS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseFilters();
    DebugRecorder debug;
    MakeRenderer(c.host_flags);
    EXPECT_EQ(renderer_->OutChan(), 0u);

    ASSERT_EQ(Connect(WaveType(c.sub, c.bits, c.rate, c.channels)), S_OK);

    const HSTREAM push = renderer_->PushChan();
    const HSTREAM mixer = renderer_->OutChan();
    ASSERT_NE(push, 0u);
    ASSERT_NE(mixer, 0u);
    BASS_CHANNELINFO push_info = InfoOf(push);
    EXPECT_EQ(push_info.freq, c.rate);
    EXPECT_EQ(push_info.chans, c.channels);
    EXPECT_EQ(push_info.flags & kFormatFlags, c.push_format);
    EXPECT_TRUE(push_info.flags & BASS_STREAM_DECODE);
    BASS_CHANNELINFO mixer_info = InfoOf(mixer);
    EXPECT_EQ(mixer_info.freq, 48000u);
    EXPECT_EQ(mixer_info.chans, 2u);
    EXPECT_EQ(mixer_info.flags & kFormatFlags, c.mixer_format);
    EXPECT_EQ(mixer_info.ctype, BASS_CTYPE_STREAM_MIXER);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(push), mixer);
    EXPECT_EQ(debug.Texts(), std::vector<WString>{WTEXT("0")});
  }
}

TEST_F(MyRenderTest, SecondMediaTypeReplacesThePushStreamInTheSameMixer) {
  MakeRenderer(BASS_STREAM_DECODE);
  ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 44100, 2)), S_OK);
  const HSTREAM first_push = renderer_->PushChan();
  const HSTREAM mixer = renderer_->OutChan();

  TBCMediaType mono = WaveType(MEDIASUBTYPE_PCM, 8, 22050, 1);
  EXPECT_EQ(renderer_->SetMediaType(&mono), S_OK);

  EXPECT_EQ(renderer_->OutChan(), mixer);
  EXPECT_TRUE(IsFreed(first_push));
  const HSTREAM second_push = renderer_->PushChan();
  ASSERT_NE(second_push, 0u);
  EXPECT_NE(second_push, first_push);
  EXPECT_EQ(InfoOf(second_push).freq, 22050u);
  EXPECT_EQ(BASS_Mixer_ChannelGetMixer(second_push), mixer);
  EXPECT_EQ(debug_.Texts(), (std::vector<WString>{WTEXT("0"), WTEXT("0")}));
}

TEST_F(MyRenderTest, PushStreamThatCannotBeMadeStillCompletesTheConnectionAndLogsTheFailedAdd) {
  MakeRenderer(BASS_STREAM_DECODE);
  TBCMediaType no_rate = WaveType(MEDIASUBTYPE_PCM, 16, 0, 2);
  EXPECT_EQ(renderer_->SetMediaType(&no_rate), S_FALSE);
  EXPECT_EQ(renderer_->PushChan(), 0u);
  EXPECT_NE(renderer_->OutChan(), 0u);
  EXPECT_EQ(debug_.Texts(), std::vector<WString>{Decimal(BASS_ERROR_HANDLE)});
}

TEST_F(MyRenderTest, BeginFlushEmptiesThePushStreamAndRewindsItOnlyForDecodingHosts) {
  struct Case {
    const char* what;
    DWORD host_flags;
    bool takes_data_after;
  };
  const Case cases[] = {
      {"decoding host", BASS_STREAM_DECODE, true},
      {"playing host", 0, false},
  };
  const std::vector<uint8_t> bytes = Ramp(4096, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseFilters();
    MakeRenderer(c.host_flags);
    ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 44100, 2)), S_OK);
    const HSTREAM push = renderer_->PushChan();
    ASSERT_EQ(BASS_StreamPutData(push, bytes.data(), 4096), 4096u);

    EXPECT_EQ(renderer_->InputPin()->BeginFlush(), S_OK);
    EXPECT_EQ(renderer_->InputPin()->EndFlush(), S_OK);

    EXPECT_EQ(Queued(push), 0u);
    DWORD put = BASS_StreamPutData(push, bytes.data(), 100);
    if (c.takes_data_after) {
      EXPECT_EQ(put, 100u);
    } else {
      EXPECT_EQ(put, ~DWORD{0});
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    }
  }
}

TEST_F(MyRenderTest, StopFreesMixerAndPushStreamAndASecondStopFreesNothing) {
  MakeRenderer(BASS_STREAM_DECODE);
  ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 44100, 2)), S_OK);
  const HSTREAM push = renderer_->PushChan();
  const HSTREAM mixer = renderer_->OutChan();
  const HSTREAM other = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(other, 0u);

  EXPECT_EQ(renderer_->Stop(), S_OK);
  EXPECT_EQ(renderer_->OutChan(), 0u);
  EXPECT_EQ(renderer_->PushChan(), 0u);
  EXPECT_TRUE(IsFreed(mixer));
  EXPECT_TRUE(IsFreed(push));

  EXPECT_EQ(renderer_->Stop(), S_OK);
  EXPECT_EQ(InfoOf(other).freq, 44100u);
  BASS_StreamFree(other);
}

// While paused nothing is pushed; after Run the held sample goes into the push stream a lead ahead of
// its time, and the clock does not reach that time while nobody has heard the sound.
TEST_F(MyRenderTest, PausedRendererHoldsTheSampleAndPushesItAheadOfItsTimeAfterRun) {
  MakeRenderer(BASS_STREAM_DECODE);
  ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 44100, 2)), S_OK);
  const HSTREAM push = renderer_->PushChan();
  EXPECT_EQ(renderer_->Pause(), S_FALSE);  // not cued until a sample is held
  ASSERT_EQ(source_->Pause(), S_OK);

  const std::vector<uint8_t> bytes = Ramp(1764, 3);  // 10 ms
  const TestAudioSource::Times times{200 * kMs, 210 * kMs};
  HRESULT delivered = E_FAIL;
  std::thread streaming([&] { delivered = source_->Deliver(bytes, &times); });

  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(renderer_->GetState(2000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Queued(push), 0u);

  REFERENCE_TIME start = 0;
  ASSERT_EQ(renderer_->GetTime(&start), S_OK);
  ASSERT_EQ(renderer_->Run(start), S_OK);
  ASSERT_EQ(source_->Run(start), S_OK);
  REFERENCE_TIME now = start;
  while (Queued(push) == 0 && now - start < 2000 * kMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    renderer_->GetTime(&now);
  }
  streaming.join();

  EXPECT_EQ(delivered, S_OK);
  EXPECT_LT(now - start, 200 * kMs);
  std::vector<uint8_t> pushed(bytes.size() + 16);
  ASSERT_EQ(BASS_ChannelGetData(push, pushed.data(), static_cast<DWORD>(pushed.size())), bytes.size());
  pushed.resize(bytes.size());
  EXPECT_EQ(pushed, bytes);
}

// 20 ms of 8 kHz mono 16-bit audio whose every sample holds `mark`.
std::vector<uint8_t> MarkedSample(uint16_t mark) {
  std::vector<uint8_t> bytes(320);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = static_cast<uint8_t>(mark & 0xFF);
    bytes[i + 1] = static_cast<uint8_t>(mark >> 8);
  }
  return bytes;
}

constexpr int kMinuteOfSamples = 3000;           // 60 s in 20 ms samples
constexpr DWORD kQueueBoundBytes = 4 * 16000;    // four seconds of 8 kHz mono 16-bit audio

// A minute of audio that nobody reads: what is queued stays within the bound, and a reader that then
// comes takes the newest sample, not the minute's start.
TEST_F(MyRenderTest, AudioNobodyReadsStaysBoundedAndAReaderStartsWithTheNewest) {
  MakeRenderer(BASS_STREAM_DECODE);
  ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 8000, 1)), S_OK);
  RunNow();
  const HSTREAM push = renderer_->PushChan();
  DWORD most = 0;
  for (int i = 0; i < kMinuteOfSamples; ++i) {
    ASSERT_EQ(source_->Deliver(MarkedSample(static_cast<uint16_t>(i))), S_OK);  // no times: pushed at once
    most = std::max(most, Queued(push));
  }
  EXPECT_LE(most, kQueueBoundBytes);
  std::vector<uint8_t> read(kQueueBoundBytes);
  const DWORD got = BASS_ChannelGetData(push, read.data(), static_cast<DWORD>(read.size()));
  read.resize(got == ~DWORD{0} ? 0 : got);
  EXPECT_EQ(read, MarkedSample(kMinuteOfSamples - 1));
}

// A reader that keeps up, also one that reads only every two seconds, loses nothing.
TEST_F(MyRenderTest, AReaderThatKeepsUpLosesNothing) {
  for (int read_every : {1, 100}) {
    SCOPED_TRACE(read_every);
    ReleaseFilters();
    MakeRenderer(BASS_STREAM_DECODE);
    ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 8000, 1)), S_OK);
    RunNow();
    const HSTREAM push = renderer_->PushChan();
    std::vector<uint8_t> expected, read;
    for (int i = 0; i < kMinuteOfSamples; ++i) {
      const std::vector<uint8_t> sample = MarkedSample(static_cast<uint16_t>(i));
      ASSERT_EQ(source_->Deliver(sample), S_OK);
      expected.insert(expected.end(), sample.begin(), sample.end());
      if ((i + 1) % read_every != 0) continue;
      std::vector<uint8_t> chunk(kQueueBoundBytes);
      const DWORD got = BASS_ChannelGetData(push, chunk.data(), static_cast<DWORD>(chunk.size()));
      ASSERT_NE(got, ~DWORD{0});
      read.insert(read.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_TRUE(read == expected) << read.size() << " of " << expected.size() << " bytes read";
  }
}

TEST_F(MyRenderTest, InBandFormatChangeReplacesThePushStreamAndARefusedOneStopsTheStream) {
  MakeRenderer(BASS_STREAM_DECODE);
  ASSERT_EQ(Connect(WaveType(MEDIASUBTYPE_PCM, 16, 44100, 2)), S_OK);
  RunNow();
  const HSTREAM mixer = renderer_->OutChan();
  const HSTREAM first_push = renderer_->PushChan();

  const std::vector<uint8_t> stereo = Ramp(400, 5);
  EXPECT_EQ(source_->Deliver(stereo), S_OK);  // no times: rendered at once
  EXPECT_EQ(Queued(first_push), 400u);

  TBCMediaType mono = WaveType(MEDIASUBTYPE_PCM, 8, 22050, 1);
  EXPECT_EQ(source_->Deliver(Ramp(300, 9), nullptr, &mono), S_OK);
  const HSTREAM second_push = renderer_->PushChan();
  EXPECT_NE(second_push, first_push);
  EXPECT_TRUE(IsFreed(first_push));
  EXPECT_EQ(InfoOf(second_push).freq, 22050u);
  EXPECT_EQ(InfoOf(second_push).flags & kFormatFlags, BASS_SAMPLE_8BITS);
  EXPECT_EQ(renderer_->OutChan(), mixer);
  EXPECT_EQ(Queued(second_push), 300u);

  TBCMediaType wide = WaveType(MEDIASUBTYPE_PCM, 24, 48000, 2);
  EXPECT_TRUE(FAILED(source_->Deliver(Ramp(600, 1), nullptr, &wide)));
  EXPECT_EQ(renderer_->PushChan(), second_push);
  EXPECT_EQ(Queued(second_push), 300u);
}

TEST_F(MyRenderTest, AnswersItsOwnClockAndItsClassIdentifier) {
  MakeRenderer(BASS_STREAM_DECODE);
  ComPtr<IReferenceClock> clock = renderer_.As<IReferenceClock>();
  ComPtr<IPersist> persist = renderer_.As<IPersist>();
  ASSERT_TRUE(clock);
  ASSERT_TRUE(persist);
  EXPECT_TRUE(renderer_.As<IMediaFilter>());
  EXPECT_TRUE(renderer_.As<IBaseFilter>());
  EXPECT_TRUE(renderer_.As<IMediaSeeking>());
  EXPECT_FALSE(renderer_.As<IFileSourceFilter>());
  EXPECT_EQ(clock.As<IUnknown>(), renderer_.As<IUnknown>());

  CLSID class_id{};
  EXPECT_EQ(persist->GetClassID(&class_id), S_OK);
  EXPECT_EQ(class_id, CLSID_MyRender);
  EXPECT_EQ(renderer_->GetPinCount(), 1);
  ComPtr<IPin> pin;
  EXPECT_EQ(renderer_->FindPin(WTEXT("In"), pin.Put()), S_OK);

  // The clock methods reach the renderer's system clock.
  REFERENCE_TIME now = 0;
  EXPECT_EQ(clock->GetTime(&now), S_OK);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(TBCSystemClock::Now()), 50.0 * kMs);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  EXPECT_EQ(clock->AdviseTime(now, 20 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(clock->AdviseTime(now, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->Unadvise(cookie + 1000), S_FALSE);
  CloseHandle(event);

  // The clock interface keeps the renderer alive.
  persist = nullptr;
  renderer_ = nullptr;
  EXPECT_EQ(clock->GetTime(&now), S_OK);
}

// An outer object that aggregates a renderer and counts the references taken on it.
class CountingOuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  IUnknown* inner = nullptr;
  ULONG count = 0;
};

TEST(MyRenderAggregationTest, InterfacesItAddsCountOnTheOuterObject) {
  CountingOuter outer;
  HRESULT hr = S_OK;
  auto* renderer = new TMyRender("mr", &outer, hr);
  outer.inner = renderer->GetInner();
  outer.inner->AddRef();

  for (const IID* iid : {&IID_IReferenceClock, &IID_IMediaFilter, &IID_IPersist}) {
    IUnknown* face = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
    EXPECT_EQ(outer.count, 1u);
    IUnknown* identity = nullptr;
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    face->Release();
    EXPECT_EQ(outer.count, 0u);
  }
  EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace

// A host that plays the renderer's mixer through an output of its own, at a pace 0.1% off the
// system clock, for a few seconds of real time: the graph delivers the audio at the pace it is
// played, the output never runs dry, and the clock shows what is being heard. The clock's modes,
// drift and stops are covered in simulated time (playback_time_test.cpp); a minute of this run, fast
// and slow, is the clock pace bench.
TEST_F(MyRenderTest, AnOutputOffTheSystemClockPlaysWithoutAGap) {
  constexpr auto kRun = std::chrono::seconds(5);

  const REFERENCE_TIME start = RunWithSamples();
  ASSERT_FALSE(HasFailure());

  vgtest::PacedOutput output(renderer_->OutChan(), 1.001);
  const bool read_fine = output.PlayFor(kRun);
  REFERENCE_TIME now = 0;
  renderer_->GetTime(&now);
  const double clock = double(now - start) / kUnitsPerSecond;
  StopStreaming();

  EXPECT_TRUE(read_fine) << BASS_ErrorGetCode();
  EXPECT_GT(output.heard_seconds(), 4.5);
  EXPECT_EQ(output.gaps(), 0) << output.silence_seconds() << " s of silence";
  EXPECT_NEAR(clock, output.heard_seconds(), 0.02);
}

// An output may tell of its first sound only once some of it has played. When the clock, held at the
// first sound, learns that the sound has moved on, it stands where the sound is at once: the pictures
// of the first moments after a start or a seek are then not shown late.
// Long enough for the clock to look at the heard position again: its interval between looks and a
// millisecond more.
constexpr auto kPastTheClocksLook =
    std::chrono::microseconds(PlaybackPolicy::kUpdateInterval / 10) + std::chrono::milliseconds(1);

TEST_F(MyRenderTest, WhenTheSoundStartsTheClockTakesTheHeardTimeAtOnce) {
  constexpr double kRate = 48000;
  constexpr double kRead = 0.15;   // what the output reads at once
  constexpr double kHeard = 0.03;  // of which it says this much has played by its first note
  const REFERENCE_TIME start = RunWithSamples();
  ASSERT_FALSE(HasFailure());

  // Nothing heard yet: the clock holds at the first sound.
  const HSTREAM push = renderer_->PushChan();
  const auto cued_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (Queued(push) < DWORD(kRead * kRate * 4) && std::chrono::steady_clock::now() < cued_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(kPastTheClocksLook);
  REFERENCE_TIME held = 0;
  renderer_->GetTime(&held);
  EXPECT_LE(held - start, 1 * kMs) << "the clock passed the first sound before it was heard";

  const auto delay = std::make_shared<bass_internal::PlaybackDelay>();
  std::vector<float> buffer(size_t(kRead * kRate) * 2);
  DWORD got = 0;
  {
    bass_internal::ReadingFor reading(*delay);
    got = BASS_ChannelGetData(renderer_->OutChan(), buffer.data(), DWORD(buffer.size() * 4) | BASS_DATA_FLOAT);
  }
  delay->Note(kRead - kHeard, std::chrono::steady_clock::now());
  std::this_thread::sleep_for(kPastTheClocksLook);
  const QWORD heard_before = BASS_ChannelGetPosition(renderer_->OutChan(), BASS_POS_BYTE);
  REFERENCE_TIME now = 0;
  renderer_->GetTime(&now);
  const QWORD heard_after = BASS_ChannelGetPosition(renderer_->OutChan(), BASS_POS_BYTE);
  StopStreaming();

  ASSERT_EQ(got, DWORD(buffer.size() * 4));
  const auto time_of = [](QWORD bytes) { return REFERENCE_TIME(double(bytes) / (kRate * 8) * kUnitsPerSecond); };
  EXPECT_GE(time_of(heard_before), REFERENCE_TIME(kHeard * kUnitsPerSecond));
  EXPECT_GE(now - start, time_of(heard_before) - kMs) << "the clock is behind the sound";
  EXPECT_LE(now - start, time_of(heard_after) + kMs) << "the clock is ahead of the sound";
}

// A host holds its output (its own pause) and starts it again. The clock ran on for a moment before
// it saw the sound stand still; it then stands with the sound, and once the sound moves again it is
// back where it stood against the sound before the hold at once, rather than slowing towards it
// over the next half second.
TEST_F(MyRenderTest, AfterTheHostHeldItsOutputTheClockGoesOnLevelWithTheSound) {
  const REFERENCE_TIME start = RunWithSamples();
  ASSERT_FALSE(HasFailure());
  vgtest::PacedOutput output(renderer_->OutChan(), 1.0);
  const auto clock_seconds = [&] {
    REFERENCE_TIME now = 0;
    renderer_->GetTime(&now);
    return double(now - start) / kUnitsPerSecond;
  };

  // Long enough for the output to have read ahead of its first reads, which may empty the queue
  // (a reader that empties it sets no pace, and the clock runs free for a while after that).
  ASSERT_TRUE(output.PlayFor(std::chrono::milliseconds(2000))) << BASS_ErrorGetCode();
  const double ahead_before = clock_seconds() - output.heard_seconds();
  output.Hold();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double held = clock_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double still_held = clock_seconds();
  output.Resume();
  ASSERT_TRUE(output.PlayFor(std::chrono::milliseconds(100))) << BASS_ErrorGetCode();
  const double ahead_after = clock_seconds() - output.heard_seconds();
  StopStreaming();

  EXPECT_EQ(still_held, held) << "the clock ran on while the sound stood still";
  EXPECT_NEAR(ahead_after, ahead_before, 0.008) << "100 ms after the resume the clock is not where it stood against the sound before the hold";
}
