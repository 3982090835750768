// The filter graph manager: unique names, direct and intelligent connection, RenderFile through the
// registry, clock choice, state changes with cueing, completion events and seeking while running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "dshow.h"
#include "fixtures.h"
#include "test_filters.h"
#include "utf_text.h"

namespace {

using namespace std::chrono_literals;
using vgtest::MakeFilter;
using vgtest::StreamKind;
using vgtest::StreamSpec;
using vgtest::TestRenderer;
using vgtest::TestSource;

constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;

std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (filter->QueryFilterInfo(&info) != S_OK) return u"<none>";
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

ComPtr<IPin> PinOf(IBaseFilter* filter, const std::u16string& id) {
  ComPtr<IPin> pin;
  EXPECT_EQ(filter->FindPin(id.c_str(), pin.Put()), S_OK) << std::string(id.begin(), id.end());
  return pin;
}

ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin->ConnectedTo(peer.Put()) != S_OK) return nullptr;
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

class GraphTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    vgtest::RegisterTestFilters();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph_.PutVoid()),
              S_OK);
    control_ = graph_.As<IMediaControl>();
    seeking_ = graph_.As<IMediaSeeking>();
    events_ = graph_.As<IMediaEventEx>();
    ASSERT_TRUE(control_ && seeking_ && events_);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    control_.Reset();
    seeking_.Reset();
    events_.Reset();
    graph_.Reset();
    CoUninitialize();
  }

  // Adds a source with `streams` as "source" and renderers for audio and RGB32 video.
  void AddSourceAndRenderers(const std::vector<StreamSpec>& streams) {
    source_filter_ = MakeFilter<TestSource>(&source_, streams);
    audio_filter_ = MakeFilter<TestRenderer>(&audio_, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    video_filter_ = MakeFilter<TestRenderer>(&video_, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(graph_->AddFilter(audio_filter_.get(), u"audio renderer"), S_OK);
    ASSERT_EQ(graph_->AddFilter(video_filter_.get(), u"video renderer"), S_OK);
    ASSERT_EQ(graph_->AddFilter(source_filter_.get(), u"source"), S_OK);
  }

  void RenderAllPins() {
    for (int i = 0; i < source_->GetPinCount(); ++i)
      ASSERT_EQ(graph_->Render(PinOf(source_filter_.get(), u"Out" + vgtext::Utf8ToUtf16(std::to_string(i))).get()), S_OK);
  }

  std::vector<std::u16string> FilterNames() {
    std::vector<std::u16string> names;
    ComPtr<IEnumFilters> filters;
    EXPECT_EQ(graph_->EnumFilters(filters.Put()), S_OK);
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) names.push_back(NameOf(filter.get()));
    return names;
  }

  LONGLONG Position() {
    LONGLONG position = -1;
    EXPECT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
    return position;
  }

  ComPtr<IFilterGraph2> graph_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaSeeking> seeking_;
  ComPtr<IMediaEventEx> events_;
  TestSource* source_ = nullptr;
  TestRenderer* audio_ = nullptr;
  TestRenderer* video_ = nullptr;
  ComPtr<IBaseFilter> source_filter_, audio_filter_, video_filter_;
};

// ---- Names and membership -------------------------------------------------------------------------

TEST_F(GraphTest, AddFilterKeepsNamesUniqueAndFindsByName) {
  std::vector<ComPtr<IBaseFilter>> filters;
  for (int i = 0; i < 3; ++i) filters.push_back(MakeFilter<TestRenderer>(nullptr, MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
  EXPECT_EQ(graph_->AddFilter(filters[0].get(), u"renderer"), S_OK);
  EXPECT_EQ(graph_->AddFilter(filters[1].get(), u"renderer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph_->AddFilter(filters[2].get(), u"renderer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(FilterNames(), (std::vector<std::u16string>{u"renderer", u"renderer 0001", u"renderer 0002"}));
  EXPECT_EQ(NameOf(filters[1].get()), u"renderer 0001");

  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph_->FindFilterByName(u"renderer 0002", found.Put()), S_OK);
  EXPECT_EQ(found, filters[2]);
  EXPECT_EQ(graph_->FindFilterByName(u"nobody", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);

  // The same filter twice, a null filter, removing what is not there.
  EXPECT_EQ(graph_->AddFilter(filters[0].get(), u"again"), E_INVALIDARG);
  EXPECT_EQ(graph_->AddFilter(nullptr, u"null"), E_POINTER);
  EXPECT_EQ(graph_->RemoveFilter(filters[1].get()), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(filters[1].get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph_->FindFilterByName(u"renderer 0001", found.Put()), VFW_E_NOT_FOUND);
  // A removed filter has left the graph; its name is free again.
  FILTER_INFO info{};
  ASSERT_EQ(filters[1]->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph_->AddFilter(filters[1].get(), u"renderer 0001"), S_OK);
}

// ---- Direct connection ----------------------------------------------------------------------------

TEST_F(GraphTest, ConnectDirectConnectsAcceptedTypesAndRefusesTheRest) {
  AddSourceAndRenderers({{StreamKind::kAudio}, {StreamKind::kVideo}});
  ComPtr<IPin> audio_out = PinOf(source_filter_.get(), u"Out0");
  ComPtr<IPin> video_out = PinOf(source_filter_.get(), u"Out1");
  ComPtr<IPin> audio_in = PinOf(audio_filter_.get(), u"In");
  ComPtr<IPin> video_in = PinOf(video_filter_.get(), u"In");

  const TBCMediaType video_type = vgtest::MediaTypeOf(StreamKind::kVideo);
  EXPECT_EQ(graph_->ConnectDirect(video_out.get(), audio_in.get(), &video_type), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph_->ConnectDirect(video_out.get(), audio_in.get(), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph_->ConnectDirect(audio_in.get(), video_out.get(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph_->ConnectDirect(nullptr, audio_in.get(), nullptr), E_POINTER);

  ComPtr<IBaseFilter> outsider = MakeFilter<TestRenderer>(nullptr, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  EXPECT_EQ(graph_->ConnectDirect(audio_out.get(), PinOf(outsider.get(), u"In").get(), nullptr), VFW_E_NOT_IN_GRAPH);

  EXPECT_EQ(graph_->ConnectDirect(audio_out.get(), audio_in.get(), nullptr), S_OK);
  EXPECT_EQ(PeerFilter(audio_out.get()), audio_filter_);
  EXPECT_EQ(graph_->Render(audio_out.get()), VFW_E_ALREADY_CONNECTED);

  // Connections change only while stopped.
  control_->Pause();
  EXPECT_EQ(graph_->ConnectDirect(video_out.get(), video_in.get(), nullptr), VFW_E_NOT_STOPPED);
  control_->Stop();
  EXPECT_EQ(graph_->ConnectDirect(video_out.get(), video_in.get(), nullptr), S_OK);
}

TEST_F(GraphTest, RenderConnectsEachPinToTheRendererInTheGraphThatTakesIt) {
  AddSourceAndRenderers({{StreamKind::kVideo}, {StreamKind::kAudio}});
  RenderAllPins();
  EXPECT_EQ(PeerFilter(PinOf(source_filter_.get(), u"Out0").get()), video_filter_);
  EXPECT_EQ(PeerFilter(PinOf(source_filter_.get(), u"Out1").get()), audio_filter_);
  EXPECT_EQ(FilterNames().size(), 3u);  // nothing inserted
  EXPECT_EQ(graph_->Render(PinOf(audio_filter_.get(), u"In").get()), VFW_E_INVALID_DIRECTION);
}

TEST_F(GraphTest, ConnectInsertsADecoderWhenThePinsDoNotMatch) {
  AddSourceAndRenderers({{StreamKind::kCompressed}});
  ComPtr<IPin> out = PinOf(source_filter_.get(), u"Out0");
  EXPECT_EQ(graph_->ConnectDirect(out.get(), PinOf(video_filter_.get(), u"In").get(), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph_->Connect(out.get(), PinOf(video_filter_.get(), u"In").get()), S_OK);
  ComPtr<IBaseFilter> decoder = PeerFilter(out.get());
  ASSERT_TRUE(decoder);
  EXPECT_EQ(NameOf(decoder.get()), u"Test Decoder");
  EXPECT_EQ(PeerFilter(PinOf(decoder.get(), u"Output").get()), video_filter_);
  // Nothing turns compressed video into audio; the decoder tried on the way is gone again.
  ComPtr<IBaseFilter> second = MakeFilter<TestSource>(nullptr, std::vector<StreamSpec>{{StreamKind::kCompressed}});
  ASSERT_EQ(graph_->AddFilter(second.get(), u"second source"), S_OK);
  EXPECT_EQ(graph_->Connect(PinOf(second.get(), u"Out0").get(), PinOf(audio_filter_.get(), u"In").get()),
            VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(FilterNames().size(), 5u);
}

// ---- RenderFile -----------------------------------------------------------------------------------

struct RenderFileCase {
  const char* name;
  const char* streams;  // the file's stream list; null: the file does not exist
  bool audio_renderer, video_renderer, compressed_renderer;
  HRESULT expected;
  std::vector<std::u16string> filters_after;  // besides the renderers, in order of addition
};

class RenderFileTest : public GraphTest, public testing::WithParamInterface<RenderFileCase> {};

TEST_P(RenderFileTest, ConnectsWhatItCanAndReportsHowMuch) {
  const RenderFileCase& c = GetParam();
  std::vector<std::u16string> expected;
  std::vector<ComPtr<IBaseFilter>> renderers;
  auto add_renderer = [&](const GUID& major, const GUID& subtype, const char16_t* name) {
    renderers.push_back(MakeFilter<TestRenderer>(nullptr, major, subtype));
    ASSERT_EQ(graph_->AddFilter(renderers.back().get(), name), S_OK);
    expected.push_back(name);
  };
  if (c.audio_renderer) add_renderer(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, u"audio");
  if (c.video_renderer) add_renderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, u"video");
  if (c.compressed_renderer) add_renderer(MEDIATYPE_Video, vgtest::kCompressedSubtype, u"compressed");

  const std::string path = c.streams ? vgtest::WriteStreamList(std::string(c.name) + ".vgstreams", c.streams)
                                     : vgtest::FixtureDir() + "/no-such-file.vgstreams";
  EXPECT_EQ(graph_->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr), c.expected);
  expected.insert(expected.end(), c.filters_after.begin(), c.filters_after.end());
  EXPECT_EQ(FilterNames(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFileTest,
    testing::Values(
        RenderFileCase{"all_direct", "audio video", true, true, false, S_OK, {u"Test Source"}},
        RenderFileCase{"through_decoder", "compressed audio", true, true, false, S_OK, {u"Test Source", u"Test Decoder"}},
        RenderFileCase{"direct_before_decoder", "compressed", false, true, true, S_OK, {u"Test Source"}},
        RenderFileCase{"partial", "audio video", true, false, false, VFW_S_PARTIAL_RENDER, {u"Test Source"}},
        RenderFileCase{"decoder_leads_nowhere", "compressed audio", true, false, false, VFW_S_PARTIAL_RENDER,
                       {u"Test Source"}},
        RenderFileCase{"none", "video", true, false, false, VFW_E_CANNOT_RENDER, {}},
        RenderFileCase{"unreadable", "not-a-stream", true, true, false, VFW_E_UNKNOWN_FILE_TYPE, {}},
        RenderFileCase{"missing", nullptr, true, true, false, VFW_E_NOT_FOUND_FILE, {}}),
    [](const testing::TestParamInfo<RenderFileCase>& param) { return std::string(param.param.name); });

// ---- Clock ----------------------------------------------------------------------------------------

TEST_F(GraphTest, ARendererClockBecomesTheGraphClockForEveryFilter) {
  source_filter_ = MakeFilter<TestSource>(&source_, std::vector<StreamSpec>{{StreamKind::kAudio}});
  audio_filter_ = MakeFilter<TestRenderer>(&audio_, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true);
  ASSERT_EQ(graph_->AddFilter(source_filter_.get(), u"source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(audio_filter_.get(), u"clocked renderer"), S_OK);
  RenderAllPins();
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(graph_.As<IMediaFilter>()->GetSyncSource(clock.Put()), S_OK);
  EXPECT_FALSE(clock);  // chosen at the first Pause

  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(graph_.As<IMediaFilter>()->GetSyncSource(clock.Put()), S_OK);
  EXPECT_EQ(clock.get(), audio_->OwnClock());
  for (IBaseFilter* filter : {source_filter_.get(), audio_filter_.get()}) {
    ComPtr<IReferenceClock> its;
    EXPECT_EQ(filter->GetSyncSource(its.Put()), S_OK);
    EXPECT_EQ(its.get(), audio_->OwnClock());
  }
}

TEST_F(GraphTest, WithoutAClockingFilterTheGraphMakesASystemClock) {
  AddSourceAndRenderers({{StreamKind::kAudio}});
  RenderAllPins();
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(graph_.As<IMediaFilter>()->GetSyncSource(clock.Put()), S_OK);
  ASSERT_TRUE(clock);
  ComPtr<IReferenceClock> renderer_clock;
  EXPECT_EQ(audio_filter_->GetSyncSource(renderer_clock.Put()), S_OK);
  EXPECT_EQ(renderer_clock, clock);
  REFERENCE_TIME a = 0, b = 0;
  clock->GetTime(&a);
  std::this_thread::sleep_for(20ms);
  clock->GetTime(&b);
  EXPECT_GE(b - a, 15 * kMs);
}

// ---- States ---------------------------------------------------------------------------------------

TEST_F(GraphTest, PauseCuesTheRenderersAndGetStateWaitsForThem) {
  AddSourceAndRenderers({{StreamKind::kAudio, 40 * kMs, kUnitsPerSecond, 0, 300}});
  RenderAllPins();
  EXPECT_EQ(control_->Pause(), S_FALSE);  // the source takes 300 ms before its first sample
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(control_->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(audio_->Rendered().empty());  // held, not rendered, while paused
  EXPECT_EQ(Position(), 0);

  ASSERT_EQ(control_->Run(), S_OK);  // cued already
  EXPECT_TRUE(audio_->WaitForRendered(1, 2000));
  EXPECT_EQ(control_->GetState(1000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
}

// Run never waits for the cue: it answers S_FALSE at once, stream time stands still until the
// renderers have cued, and then the graph runs by itself. A Pause before that withdraws the run.
TEST_F(GraphTest, RunReturnsAtOnceAndTheGraphRunsOnceCued) {
  AddSourceAndRenderers({{StreamKind::kAudio, 40 * kMs, kUnitsPerSecond, 0, 300}});
  RenderAllPins();
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(control_->Run(), S_FALSE);  // the source takes 300 ms before its first sample
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Running);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Position(), 0);  // stream time has not started
  EXPECT_TRUE(audio_->WaitForRendered(3, 2000));
  EXPECT_GT(Position(), 0);

  ASSERT_EQ(control_->Stop(), S_OK);
  const size_t rendered = audio_->Rendered().size();
  EXPECT_EQ(control_->Run(), S_FALSE);
  EXPECT_EQ(control_->Pause(), S_FALSE);  // still not cued
  EXPECT_EQ(control_->GetState(2000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(audio_->Rendered().size(), rendered) << "the withdrawn run went ahead";
  EXPECT_EQ(Position(), 0);
}

TEST_F(GraphTest, CompletionComesOnceAfterEveryRendererHasRenderedItsLastSample) {
  AddSourceAndRenderers({{StreamKind::kAudio, 40 * kMs, 200 * kMs}, {StreamKind::kVideo, 50 * kMs, 400 * kMs}});
  RenderAllPins();
  LONGLONG duration = 0;
  EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 400 * kMs);  // the longest stream

  LONG code = -1;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG_PTR param1 = 0, param2 = 0;
  ASSERT_EQ(events_->GetEvent(&code, &param1, &param2, 5000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(audio_->Rendered().size(), 5u);
  EXPECT_EQ(video_->Rendered().size(), 8u);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // One for the graph, not one per renderer.
  EXPECT_EQ(events_->GetEvent(&code, &param1, &param2, 300), E_ABORT);
  // Past the end the position stays at the duration.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Position(), 400 * kMs);
}

TEST_F(GraphTest, SamplesRenderAtTheirStreamTime) {
  AddSourceAndRenderers({{StreamKind::kAudio, 100 * kMs, 500 * kMs}});
  RenderAllPins();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(audio_->WaitForRendered(5, 3000));
  // Never early; the bound on lateness is loose, as the machine may be busy (the renderer's timing
  // has its benchmark).
  for (const vgtest::RenderedSample& sample : audio_->Rendered()) {
    EXPECT_GE(sample.stream_time, sample.start) << sample.start;
    EXPECT_LT(sample.stream_time, sample.start + 300 * kMs) << sample.start;
  }
}

TEST_F(GraphTest, SetPositionsWhileRunningKeepsRunningFromTheTarget) {
  AddSourceAndRenderers({{StreamKind::kAudio, 20 * kMs, 10 * kUnitsPerSecond}});
  RenderAllPins();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(audio_->WaitForRendered(5, 2000));
  EXPECT_GT(Position(), 80 * kMs);

  // The position advances with stream time from the target on; stream time restarts at the Run
  // inside SetPositions, which lies between `before` and `after` (plus the graph's 10 ms lead).
  using Clock = std::chrono::steady_clock;
  auto units_since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count() * 10;
  };
  LONGLONG target = 5 * kUnitsPerSecond;
  LONGLONG stop = 0;
  const Clock::time_point before = Clock::now();
  EXPECT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning), S_OK);
  const Clock::time_point after = Clock::now();
  EXPECT_EQ(source_->SourcePin(0)->SeekCount(), 1);
  const LONGLONG right_after = Position();
  EXPECT_GE(right_after, target);
  EXPECT_LE(right_after - target, units_since(before));

  std::this_thread::sleep_for(300ms);
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(1000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // Stream time starts once the renderers have cued the target, soon after SetPositions returned.
  const LONGLONG least = units_since(after) - 10 * kMs - 50 * kMs;
  const LONGLONG later = Position();
  const LONGLONG most = units_since(before);
  EXPECT_GE(later - target, least);
  EXPECT_LE(later - target, most);
  EXPECT_GE(later - target, 250 * kMs);
  // The new segment's samples restart at time 0 and keep coming.
  const std::vector<vgtest::RenderedSample> rendered = audio_->Rendered();
  size_t restart = 1;
  while (restart < rendered.size() && rendered[restart].start > rendered[restart - 1].start) ++restart;
  ASSERT_LT(restart, rendered.size());
  EXPECT_EQ(rendered[restart].start, 0);
  EXPECT_GT(rendered.size() - restart, 5u);
}

// A renderer holds its filter lock while it renders a sample (a video renderer draws the picture
// then), so a position read that took that lock would wait for every picture drawn. Holding the
// lock here stands for a render that takes long; the reads must still come back, and stay within
// the media, stopped or running past its end.
TEST_F(GraphTest, PositionReadsNeitherWaitForARenderNorPassTheEnd) {
  AddSourceAndRenderers({{StreamKind::kAudio, 20 * kMs, 300 * kMs}});
  RenderAllPins();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(audio_->WaitForRendered(2, 2000));
  std::future<LONGLONG> position;
  {
    vg::RecursiveMutexLock rendering(audio_->InterfaceLock());
    position = std::async(std::launch::async, [this] { return Position(); });
    EXPECT_EQ(position.wait_for(2s), std::future_status::ready);
  }
  const LONGLONG read = position.get();
  EXPECT_GT(read, 0);
  EXPECT_LE(read, 300 * kMs);

  std::this_thread::sleep_for(500ms);  // stream time runs on past the 300 ms of media
  EXPECT_EQ(Position(), 300 * kMs);
  ASSERT_EQ(control_->Stop(), S_OK);
  LONGLONG target = 400 * kMs;  // past the end: the stopped graph clamps as well
  EXPECT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_LE(Position(), 300 * kMs);
}

TEST_F(GraphTest, StopReturnsPromptlyWhileARendererWaitsForItsSample) {
  AddSourceAndRenderers({{StreamKind::kAudio, 5 * kUnitsPerSecond, 20 * kUnitsPerSecond}});
  RenderAllPins();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(audio_->WaitForRendered(1, 2000));
  std::this_thread::sleep_for(50ms);  // the second sample now waits for 5 s of stream time
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // not the 5 s the sample waits for
  EXPECT_EQ(audio_->Rendered().size(), 1u);
  EXPECT_EQ(Position(), 0);
}

}  // namespace
