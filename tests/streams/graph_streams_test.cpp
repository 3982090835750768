// Graph streams against the real graph: fixture files made with the ffmpeg command line, the real
// video renderers in an Xvfb window, the real capture renderer and host audio library.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "fixtures.h"
#include "graph_streams.h"
#include "marked_picture.h"
#include "module_load.h"
#include "process_counts.h"
#include "stream_registry.h"
#include "utf_text.h"
#include "x11_fill.h"
#include "x11_window.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string AudioVideoClip() {
  return vgtest::MakeMedia("streams-av.mkv",
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=5 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 "
                           "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a pcm_s16le -shortest");
}

std::string AudioOnlyClip() {
  return vgtest::MakeMedia("streams-audio-only.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2");
}

std::string VideoOnlyClip() {
  return vgtest::MakeMedia("streams-video-only.mp4",
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -an");
}

std::string NotMedia() {
  std::string path = vgtest::FixtureDir() + "/streams-not-media.avi";
  std::ofstream(path) << "plain text, no media\n";
  return path;
}


bool GraphHolds(int32_t index, const char16_t* name) {
  ComPtr<IFilterGraph2> graph;
  StreamAt(index).FG->QueryInterface(IID_IFilterGraph2, graph.PutVoid());
  ComPtr<IBaseFilter> filter;
  return graph && graph->FindFilterByName(name, filter.Put()) == S_OK;
}

// Whether the named filter of the stream's graph has its (first) pin connected.
bool FilterConnected(int32_t index, const char16_t* name) {
  ComPtr<IFilterGraph2> graph;
  StreamAt(index).FG->QueryInterface(IID_IFilterGraph2, graph.PutVoid());
  ComPtr<IBaseFilter> filter;
  ComPtr<IEnumPins> pins;
  if (!graph || graph->FindFilterByName(name, filter.Put()) != S_OK || filter->EnumPins(pins.Put()) != S_OK)
    return false;
  ComPtr<IPin> pin;
  ComPtr<IPin> peer;
  return pins->Next(1, pin.Put(), nullptr) == S_OK && pin->ConnectedTo(peer.Put()) == S_OK;
}

// Where a picture of `width` x `height` lands in a window of `window_width` x `window_height`,
// letter-boxed.
RECT Fitted(int width, int height, int window_width, int window_height) {
  const double scale = std::min(double(window_width) / width, double(window_height) / height);
  const int shown_width = int(width * scale), shown_height = int(height * scale);
  const int left = (window_width - shown_width) / 2, top = (window_height - shown_height) / 2;
  return RECT{left, top, left + shown_width, top + shown_height};
}

// Checks that the window shows the marked picture (red block in `red`) fitted into it, with black
// bars beside it.
vgtest::PixelCheck ShowsMarkedPicture(int width, int height, vgtest::Corner red) {
  return [=](const std::vector<uint32_t>& pixels, int window_width, int window_height) {
    const RECT area = Fitted(width, height, window_width, window_height);
    std::string problems = vgtest::CheckMarkedPicture(pixels, window_width, area, red);
    // Halfway into the bars, left or above the picture.
    const int x = area.left > 1 ? area.left / 2 : window_width / 2;
    const int y = area.left > 1 ? window_height / 2 : area.top / 2;
    if ((pixels[size_t(y) * window_width + x] & 0xFCFCFC) != 0) problems += "the bars are not black";
    return problems;
  };
}

std::string ShowsBlack(const std::vector<uint32_t>& pixels, int, int) {
  const size_t lit = size_t(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; }));
  return lit == 0 ? "" : std::to_string(lit) + " pixels are not black";
}

constexpr uint32_t kGrey = 0x808080;  // what the window holds before the renderer paints

RECT Destination(int32_t index) {
  MFVideoNormalizedRect source{};
  RECT destination{};
  StreamAt(index).pDisplay->GetVideoPosition(&source, &destination);
  return destination;
}

// Bytes of audio the mixer gives within `span` while being read as a host would.
size_t AudioFlowing(HSTREAM mixer, milliseconds span) {
  std::vector<char> buffer(65536);
  size_t total = 0;
  for (auto end = steady_clock::now() + span; steady_clock::now() < end;) {
    DWORD got = BASS_ChannelGetData(mixer, buffer.data(), DWORD(buffer.size()));
    if (got != 0xFFFFFFFF) total += got;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return total;
}

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
    ModuleAttach();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

class GraphStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window_.ok()) << "needs an X display"; }
  void TearDown() override {
    for (int32_t index : opened_) StreamClose(index);
  }
  int32_t Open(const std::string& path) {
    int32_t index = StreamOpen(vgtext::Utf8ToUtf16(path), BASS_STREAM_DECODE, window_.id());
    if (index) opened_.push_back(index);
    return index;
  }
  vgtest::TestWindow window_{640, 360};
  std::vector<int32_t> opened_;
};

TEST_F(GraphStreamsTest, OpensAFileWithBothRenderersInItsGraph) {
  int32_t index = Open(AudioVideoClip());
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_EQ(StreamLastError(), 0);
  EXPECT_TRUE(GraphHolds(index, u"evr"));
  EXPECT_TRUE(GraphHolds(index, u"myrender3"));
  EXPECT_TRUE(StreamAt(index).pDisplay);
  EXPECT_FALSE(StreamAt(index).pVMRDisplay);
  EXPECT_FALSE(StreamAt(index).pVMR7Display);
  EXPECT_NE(StreamOutChan(index), 0u);
  EXPECT_NEAR(StreamDurationMs(index), 5000, 50);
  EXPECT_EQ(Destination(index), (RECT{0, 0, 640, 360}));
}

TEST_F(GraphStreamsTest, OpensAnAudioOnlyFile) {
  int32_t index = Open(AudioOnlyClip());
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_TRUE(GraphHolds(index, u"evr"));
  EXPECT_NE(StreamOutChan(index), 0u);
}

TEST_F(GraphStreamsTest, AnAudioOnlyFileLeavesTheRendererUnconnectedAndItsWindowBlack) {
  ASSERT_TRUE(vgtest::FillWindow(window_.id(), kGrey));
  int32_t index = Open(AudioOnlyClip());
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_FALSE(FilterConnected(index, u"evr"));
  EXPECT_TRUE(FilterConnected(index, u"myrender3"));
  EXPECT_EQ(vgtest::AwaitPixels(window_, ShowsBlack), "");
}

TEST_F(GraphStreamsTest, RotatedClipsStandUprightFittedByTheirTurnedShapeAfterResizesAndSeeks) {
  for (int degrees : {0, 90, 180, 270}) {
    SCOPED_TRACE(testing::Message() << degrees << " degrees");
    window_.Resize(640, 360);
    const std::string clip = vgtest::RotatedClip(degrees);
    ASSERT_FALSE(clip.empty());
    int32_t index = Open(clip);
    ASSERT_NE(index, 0) << StreamLastError();
    const bool turned = degrees % 180 != 0;
    const vgtest::PixelCheck upright =
        ShowsMarkedPicture(turned ? 160 : 320, turned ? 320 : 160, vgtest::ShownCorner(degrees));
    StreamPause(index);  // cues the first picture; false while the graph is still on its way
    EXPECT_EQ(vgtest::AwaitPixels(window_, upright), "");

    window_.Resize(300, 400);
    StreamsOnWindowSize(TMessage{WM_SIZE, 0, 0, 0}, window_.id());
    EXPECT_EQ(vgtest::AwaitPixels(window_, upright), "") << "after a resize";

    ASSERT_TRUE(vgtest::FillWindow(window_.id(), kGrey));
    StreamSeekMs(index, 1000);
    EXPECT_EQ(vgtest::AwaitPixels(window_, upright), "") << "after a seek";
    StreamClose(index);
  }
}

// The graph is cued at open: its first picture shows with no call from the host, and a run (and a
// seek while running) starts from a cued graph.
TEST_F(GraphStreamsTest, AnOpenedFileShowsItsFirstPictureAtOnceAndPlaysOnFromIt) {
  const std::string clip = vgtest::RotatedClip(0);
  ASSERT_FALSE(clip.empty());
  int32_t index = Open(clip);
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_EQ(vgtest::AwaitPixels(window_, ShowsMarkedPicture(320, 160, vgtest::Corner::kTopLeft)), "");
  EXPECT_EQ(StreamPositionMs(index), 0);

  HSTREAM mixer = StreamOutChan(index);
  ASSERT_TRUE(StreamPlay(index));
  EXPECT_GT(AudioFlowing(mixer, milliseconds(300)), 0u);
  StreamSeekMs(index, 1000);
  EXPECT_GE(StreamPositionMs(index), 1000);
  EXPECT_GT(AudioFlowing(mixer, milliseconds(300)), 0u) << "runs on after the seek";
  EXPECT_GT(StreamPositionMs(index), 1100);
}

// A file opened into a window where another stream shows paints nothing there, neither black nor
// its own first picture, until the host plays, seeks or re-fits it.
TEST_F(GraphStreamsTest, AFileOpenedWhereAnotherShowsPaintsNothingUntilPlayedSoughtOrRefitted) {
  const std::string marked = vgtest::RotatedClip(0);
  ASSERT_FALSE(marked.empty());
  const int32_t first = Open(marked);
  ASSERT_NE(first, 0) << StreamLastError();
  const vgtest::PixelCheck first_shown = ShowsMarkedPicture(320, 160, vgtest::Corner::kTopLeft);
  const vgtest::PixelCheck first_covered = [&](const std::vector<uint32_t>& pixels, int width, int height) {
    return first_shown(pixels, width, height).empty() ? "the first stream's picture is still shown" : "";
  };
  struct Case {
    const char* what;
    void (*show)(int32_t index, HWND window);
    bool first_repaints;  // a re-fit repaints both streams, in no set order
  };
  const Case cases[] = {
      {"played", [](int32_t index, HWND) { StreamPlay(index); }, false},
      {"sought", [](int32_t index, HWND) { StreamSeekMs(index, 1000); }, false},
      {"re-fitted", [](int32_t, HWND window) { StreamsOnWindowSize(TMessage{WM_SIZE, 0, 0, 0}, window); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamSeekMs(first, 0);  // paints the first stream's picture again
    ASSERT_EQ(vgtest::AwaitPixels(window_, first_shown), "");
    const int32_t second = StreamOpen(vgtext::Utf8ToUtf16(AudioVideoClip()), BASS_STREAM_DECODE, window_.id());
    ASSERT_NE(second, 0) << StreamLastError();
    std::this_thread::sleep_for(milliseconds(500));  // the second stream has cued its first picture
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = window_.ReadPixels(&width, &height);
    EXPECT_EQ(first_shown(pixels, width, height), "");
    EXPECT_EQ(Destination(second), (RECT{}));

    c.show(second, window_.id());
    EXPECT_EQ(Destination(second), (RECT{0, 0, 640, 360}));
    if (!c.first_repaints) {
      EXPECT_EQ(vgtest::AwaitPixels(window_, first_covered, 3000), "");
    }
    StreamClose(second);
  }
}

TEST_F(GraphStreamsTest, CoverArtIsShownWhileTheAudioPlaysAndSeeksAsWithoutIt) {
  const std::string file = vgtest::CoverArtFile("mp3");
  ASSERT_FALSE(file.empty());
  int32_t index = Open(file);
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_TRUE(FilterConnected(index, u"evr"));
  EXPECT_NEAR(StreamDurationMs(index), vgtest::ProbeDurationSeconds(file) * 1000, 50);
  const vgtest::PixelCheck cover = ShowsMarkedPicture(160, 120, vgtest::Corner::kTopLeft);
  StreamPause(index);  // cued on the one picture
  EXPECT_EQ(vgtest::AwaitPixels(window_, cover), "");
  EXPECT_EQ(StreamPositionMs(index), 0);

  HSTREAM mixer = StreamOutChan(index);
  ASSERT_TRUE(StreamPlay(index));
  EXPECT_GT(AudioFlowing(mixer, milliseconds(500)), 0u);
  EXPECT_GT(StreamPositionMs(index), 200);

  ASSERT_TRUE(vgtest::FillWindow(window_.id(), kGrey));
  StreamSeekMs(index, 1500);
  EXPECT_EQ(vgtest::AwaitPixels(window_, cover), "") << "after a seek";
  EXPECT_GT(AudioFlowing(mixer, milliseconds(300)), 0u);
  EXPECT_GE(StreamPositionMs(index), 1500);
  EXPECT_EQ(vgtest::AwaitPixels(window_, cover), "") << "the picture stays while the audio plays";
}

TEST_F(GraphStreamsTest, FailedOpensReportTheirCodeAndUseUpTheirIndex) {
  struct Case {
    std::string path;
    int32_t code;
  };
  int32_t before = Open(AudioOnlyClip());
  ASSERT_NE(before, 0);
  for (const Case& c : {Case{VideoOnlyClip(), ERR_NO_AUDIO}, Case{NotMedia(), ERR_RENDER},
                        Case{vgtest::FixtureDir() + "/no-such-file.mkv", ERR_RENDER}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Open(c.path), 0);
    EXPECT_EQ(StreamLastError(), c.code);
  }
  int32_t after = Open(AudioOnlyClip());
  EXPECT_EQ(after, before + 4);  // three indices used up by the failures
  EXPECT_EQ(StreamLastError(), 0);
}

TEST_F(GraphStreamsTest, FallsBackFromTheEvrToVmr9AndFailsWithoutAnyRenderer) {
  ASSERT_EQ(VgCoWithdrawClass(CLSID_EnhancedVideoRenderer), S_OK);
  int32_t index = Open(AudioVideoClip());
  ASSERT_NE(index, 0) << StreamLastError();
  EXPECT_TRUE(GraphHolds(index, u"vmr9"));
  EXPECT_FALSE(GraphHolds(index, u"evr"));
  EXPECT_TRUE(StreamAt(index).pVMRDisplay);
  EXPECT_FALSE(StreamAt(index).pDisplay);

  ASSERT_EQ(VgCoWithdrawClass(CLSID_VideoMixingRenderer9), S_OK);
  ASSERT_EQ(VgCoWithdrawClass(CLSID_VideoMixingRenderer), S_OK);
  EXPECT_EQ(Open(AudioOnlyClip()), 0);
  EXPECT_EQ(StreamLastError(), ERR_VIDEO_RENDERER);
  for (const CLSID* id : {&CLSID_EnhancedVideoRenderer, &CLSID_VideoMixingRenderer9, &CLSID_VideoMixingRenderer})
    VgCoRestoreClass(*id);
}

TEST_F(GraphStreamsTest, InvalidIndicesGiveTheFailureValues) {
  int32_t closed = Open(AudioOnlyClip());
  ASSERT_NE(closed, 0);
  StreamClose(closed);
  StreamClose(closed);  // a second close does nothing
  opened_.clear();
  for (int32_t index : {0, -1, StreamSlotCount(), closed}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(StreamPlay(index));
    EXPECT_FALSE(StreamPause(index));
    EXPECT_EQ(StreamDurationMs(index), -1);
    EXPECT_EQ(StreamPositionMs(index), -1);
    EXPECT_EQ(StreamOutChan(index), 0u);
    StreamSeekMs(index, 1000);
    StreamClose(index);
  }
}

TEST_F(GraphStreamsTest, SizeMessagesRefitEveryStreamOfTheirWindow) {
  vgtest::TestWindow other(300, 200);
  int32_t first = Open(AudioVideoClip());
  int32_t second = Open(AudioVideoClip());
  int32_t elsewhere = StreamOpen(vgtext::Utf8ToUtf16(AudioVideoClip()), BASS_STREAM_DECODE, other.id());
  ASSERT_TRUE(first && second && elsewhere);
  opened_.push_back(elsewhere);

  window_.Resize(320, 180);
  other.Resize(100, 100);
  StreamsOnWindowSize(TMessage{WM_SIZE + 1, 0, 0, 0}, window_.id());
  EXPECT_EQ(Destination(first), (RECT{0, 0, 640, 360}));
  StreamsOnWindowSize(TMessage{WM_SIZE, 0, 0, 0}, window_.id());
  EXPECT_EQ(Destination(first), (RECT{0, 0, 320, 180}));
  EXPECT_EQ(Destination(second), (RECT{0, 0, 320, 180}));
  EXPECT_EQ(Destination(elsewhere), (RECT{0, 0, 300, 200}));
}

// Seeking interface that reports a fixed position and records what it is asked to seek to.
class RecordingSeeking final : public IMediaSeeking {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (!writes) return E_FAIL;
    *current = position;
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG*, DWORD stop_flags) override {
    asked = *current;
    flags = {current_flags, stop_flags};
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  bool writes = true;
  LONGLONG position = 0;
  LONGLONG asked = -1;
  std::pair<DWORD, DWORD> flags{};
};

TEST_F(GraphStreamsTest, ConvertsBetweenReferenceTimeAndMilliseconds) {
  int32_t index = Open(AudioOnlyClip());
  ASSERT_NE(index, 0);
  RecordingSeeking seeking;
  ComPtr<IMediaSeeking> real = StreamAt(index).FMediaSeeking;
  StreamAt(index).FMediaSeeking = ComPtr<IMediaSeeking>(&seeking);

  struct Case {
    LONGLONG reference_time;
    int64_t ms;
  };
  for (const Case& c : {Case{12'345'678'000, 1'234'567}, Case{15'000'000, 1500}, Case{9'999, 0},
                        Case{42'949'672'960'000, 0} /* 2^32 ms wraps */}) {
    seeking.position = c.reference_time;
    EXPECT_EQ(StreamPositionMs(index), c.ms) << c.reference_time;
  }
  seeking.writes = false;  // a failing call that leaves its -1 gives 0
  EXPECT_EQ(StreamPositionMs(index), 0);

  StreamSeekMs(index, 1500);
  EXPECT_EQ(seeking.asked, 15'000'000);
  EXPECT_EQ(seeking.flags, (std::pair<DWORD, DWORD>{AM_SEEKING_AbsolutePositioning, AM_SEEKING_NoPositioning}));
  // Milliseconds whose reference time overflows 64 bits are not passed on at all.
  const int64_t largest = std::numeric_limits<int64_t>::max() / kUnitsPerMillisecond;
  using Limits = std::numeric_limits<int64_t>;
  for (int64_t ms : {largest + 1, -largest - 1, Limits::max(), Limits::min()}) {
    StreamSeekMs(index, ms);
    EXPECT_EQ(seeking.asked, 15'000'000) << ms;
  }
  StreamSeekMs(index, largest);
  EXPECT_EQ(seeking.asked, largest * kUnitsPerMillisecond);
  StreamAt(index).FMediaSeeking = real;
}

TEST_F(GraphStreamsTest, RunsPausesAndSeeksARealFile) {
  int32_t index = Open(AudioVideoClip());
  ASSERT_NE(index, 0) << StreamLastError();
  HSTREAM mixer = StreamOutChan(index);
  int width, height;
  std::vector<uint32_t> before = window_.ReadPixels(&width, &height);

  ASSERT_TRUE(StreamPlay(index));
  EXPECT_GT(AudioFlowing(mixer, milliseconds(300)), 0u);
  int64_t start = StreamPositionMs(index);
  auto wall_start = steady_clock::now();
  AudioFlowing(mixer, milliseconds(1000));
  int64_t advanced = StreamPositionMs(index) - start;
  int64_t wall = std::chrono::duration_cast<milliseconds>(steady_clock::now() - wall_start).count();
  EXPECT_NEAR(advanced, wall, 50);
  EXPECT_NE(window_.ReadPixels(&width, &height), before) << "the picture should have changed";

  StreamPause(index);
  AudioFlowing(mixer, milliseconds(200));  // drain what was already mixed
  int64_t held = StreamPositionMs(index);
  EXPECT_EQ(AudioFlowing(mixer, milliseconds(300)), 0u);
  EXPECT_EQ(StreamPositionMs(index), held);

  StreamSeekMs(index, 1500);
  EXPECT_EQ(StreamPositionMs(index), 1500);
  StreamPlay(index);
  StreamSeekMs(index, 500);
  // Back to 0.5 s while running: the stream runs on from there once its cue completes in the
  // background (later on a loaded machine). A reader that takes all there is may be ahead of the
  // time since the seek by the audio queued ahead of the clock, up to 200 ms, never by more.
  const auto sought = steady_clock::now();
  while (StreamPositionMs(index) < 600 && steady_clock::now() - sought < milliseconds(3000)) {
    AudioFlowing(mixer, milliseconds(20));
  }
  const int64_t ran = StreamPositionMs(index) - 500;
  const int64_t since_seek = std::chrono::duration_cast<milliseconds>(steady_clock::now() - sought).count();
  EXPECT_GE(ran, 100) << "runs on after a seek while running";
  EXPECT_LE(ran, since_seek + 250) << "runs from the target, not from where it was";
}

// Ten seconds of 1080p video with a key frame every 2 s, so that the picture at 7.9 s takes some 57
// decoded frames to reach, while the packets from the key frame on are few to read.
std::string KeyFramesEveryTwoSecondsClip() {
  return vgtest::MakeMedia("streams-gop-2s-1080p.mkv",
                           "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60 -c:a pcm_s16le -shortest");
}

FILTER_STATE GraphState(int32_t index, DWORD wait_ms, HRESULT* hr) {
  ComPtr<IMediaFilter> graph;
  StreamAt(index).FG->QueryInterface(IID_IMediaFilter, graph.PutVoid());
  FILTER_STATE state = State_Stopped;
  *hr = graph ? graph->GetState(wait_ms, &state) : E_NOINTERFACE;
  return state;
}

// Run and seek return at once: the graph cues in the background and runs on from the target once
// its picture and sound are ready, and meanwhile the position is the target.
TEST_F(GraphStreamsTest, ASeekOnARunningStreamReturnsBeforeItsPictureIsDecoded) {
  int32_t index = Open(KeyFramesEveryTwoSecondsClip());
  ASSERT_NE(index, 0) << StreamLastError();
  HSTREAM mixer = StreamOutChan(index);
  ASSERT_TRUE(StreamPlay(index));
  EXPECT_GT(AudioFlowing(mixer, milliseconds(1500)), 0u);

  const auto before = steady_clock::now();
  StreamSeekMs(index, 7900);
  const auto returned = steady_clock::now() - before;
  HRESULT cued = S_OK;
  const FILTER_STATE state = GraphState(index, 0, &cued);
  const int64_t position = StreamPositionMs(index);
  // A seek that waited for the cue returns either with the picture ready or, when decoding up to
  // the target takes longer, after that wait (up to a second); the bound is loose because the
  // machine may be busy, and the cost of the call is measured by bench/host_calls.
  EXPECT_LT(returned, milliseconds(500));
  EXPECT_EQ(cued, VFW_S_STATE_INTERMEDIATE) << "the target's picture was ready before the seek returned";
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(position, 7900);

  EXPECT_EQ(GraphState(index, 3000, &cued), State_Running);
  EXPECT_EQ(cued, S_OK);
  EXPECT_GT(AudioFlowing(mixer, milliseconds(1500)), 0u) << "runs on after the seek";
  EXPECT_GT(StreamPositionMs(index), 7900);
}

// A minute of 8 kHz mono audio whose level rises with time (t/64 of full scale), so that a sample
// tells when in the clip it was, over a tiny picture that barely changes.
std::string TimeRampClip() {
  return vgtest::MakeMedia("streams-time-ramp-60s.mkv",
                           "-f lavfi -i color=c=gray:size=32x32:rate=2:duration=60 "
                           "-f lavfi -i \"aevalsrc=exprs='t/64':s=8000:d=60\" "
                           "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest");
}

// When nobody reads a running graph stream, what is queued for it stops growing at its bound (four
// seconds of the decoded format), and a reader that then starts hears what the graph is at now.
// Runs the graph for some six seconds of the clip, not the whole minute.
TEST_F(GraphStreamsTest, AudioNobodyReadsStopsGrowingAndAReaderStartsInStep) {
  constexpr DWORD kBoundBytes = 4 * 8000 * 2;
  int32_t index = Open(TimeRampClip());
  ASSERT_NE(index, 0) << StreamLastError();
  const HSTREAM push = StreamAt(index).MR->PushChan();
  ASSERT_TRUE(StreamPlay(index));
  DWORD most = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (StreamPositionMs(index) < 6500 && steady_clock::now() < deadline) {
    most = std::max(most, BASS_ChannelGetData(push, nullptr, BASS_DATA_AVAILABLE));
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_LE(most, kBoundBytes);

  const int64_t graph_ms = StreamPositionMs(index);
  ASSERT_GE(graph_ms, 6500);
  std::vector<int16_t> read;  // the mixer's 48 kHz stereo 16-bit output
  for (auto until = steady_clock::now() + std::chrono::seconds(5); read.size() < 9600 && steady_clock::now() < until;) {
    int16_t chunk[4800];
    const DWORD got = BASS_ChannelGetData(StreamOutChan(index), chunk, sizeof chunk);
    if (got != 0xFFFFFFFF) read.insert(read.end(), chunk, chunk + got / sizeof(int16_t));
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(read.size(), 9600u);
  const double heard_ms = 1000.0 * 64.0 * read[4800] / 32768.0;  // 50 ms into what was read
  EXPECT_NEAR(heard_ms, double(graph_ms), 500.0) << "the reader should start where the graph is";
}

TEST_F(GraphStreamsTest, OpeningAndClosingLeavesNoThreadsOrDescriptors) {
  StreamClose(StreamOpen(vgtext::Utf8ToUtf16(AudioVideoClip()), BASS_STREAM_DECODE, window_.id()));
  int threads = vgtest::ThreadCount();
  int descriptors = vgtest::DescriptorCount();
  for (int i = 0; i < 200; ++i) {
    int32_t index = StreamOpen(vgtext::Utf8ToUtf16(AudioVideoClip()), BASS_STREAM_DECODE, window_.id());
    ASSERT_NE(index, 0) << "open " << i << ": " << StreamLastError();
    StreamClose(index);
  }
  EXPECT_EQ(vgtest::ThreadCount(), threads);
  EXPECT_EQ(vgtest::DescriptorCount(), descriptors);
}

}  // namespace
