// The three windowless renderers in a real filter graph, fed by a test source, painting into a
// window on the test X server; the pictures are read back from the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "colour_bars.h"
#include "frame_source.h"
#include "window_pixels.h"
#include "windowless_renderer.h"
#include "x11_fill.h"
#include "x11_server_hold.h"
#include "x11_window.h"

namespace {

using namespace std::chrono_literals;
using vgtest::FillWindow;
using vgtest::TestWindow;
using namespace vgtest::video;

const bool held = (vgtest::HoldTestXServer(), true);

constexpr REFERENCE_TIME kFrame = 40 * kUnitsPerMillisecond;  // 25 frames a second
constexpr uint32_t kGrey = 0x808080;
const RECT kWholeWindow{0, 0, 640, 360};

// Polls the window until `check` finds nothing wrong, for up to three seconds; the last complaint.
std::string AwaitPicture(const TestWindow& window, const std::function<std::string(const WindowPixels&)>& check) {
  std::string problems;
  for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;) {
    problems = check(WindowPixels::Read(window));
    if (problems.empty()) return problems;
    std::this_thread::sleep_for(20ms);
  }
  return problems;
}

std::string LetterBoxedFourByThree(const WindowPixels& pixels) {
  return CheckBars(pixels, {80, 0, 560, 360}) + CheckFill(pixels, {0, 0, 80, 360}, kBlack) +
         CheckFill(pixels, {560, 0, 640, 360}, kBlack);
}

// A graph of a FrameSource connected straight to the renderer, and a streaming thread that sends
// frames to it, one every 40 ms of stream time, until stopped or refused.
class Playback {
 public:
  Playback(IBaseFilter* renderer, const VideoType& type) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph_.PutVoid()),
              S_OK);
    control_ = graph_.As<IMediaControl>();
    source_filter_ = FrameSource::Make(type.get(), &source_);
    EXPECT_EQ(graph_->AddFilter(source_filter_.get(), u"source"), S_OK);
    EXPECT_EQ(graph_->AddFilter(renderer, u"video"), S_OK);
    ComPtr<IPin> input;
    EXPECT_EQ(renderer->FindPin(u"In", input.Put()), S_OK);
    EXPECT_EQ(graph_->ConnectDirect(source_->output(), input.get(), nullptr), S_OK);
  }
  ~Playback() {
    control_->Stop();
    if (streamer_.joinable()) streamer_.join();
  }

  IMediaControl* control() { return control_.get(); }

  // Streams `frame` from stream time 0 (call it once the graph is paused or running, when the
  // allocator gives buffers); after `switch_after` frames, switches to `next` (an
  // in-band type change) when given.
  void Stream(std::vector<uint8_t> frame, const VideoType* next = nullptr, std::vector<uint8_t> next_frame = {},
              int switch_after = 0) {
    streamer_ = std::thread([this, frame = std::move(frame), next, next_frame = std::move(next_frame), switch_after] {
      for (int i = 0; i < 1000; ++i) {
        const bool switching = next && i >= switch_after;
        const AM_MEDIA_TYPE* change = next && i == switch_after ? &next->get() : nullptr;
        const HRESULT hr = source_->Deliver(switching ? next_frame : frame, i * kFrame, (i + 1) * kFrame, change);
        ++delivered_;
        if (hr != S_OK) return;
      }
    });
  }
  int delivered() const { return delivered_; }

 private:
  ComPtr<IFilterGraph2> graph_;
  ComPtr<IMediaControl> control_;
  FrameSource* source_ = nullptr;
  ComPtr<IBaseFilter> source_filter_;
  std::thread streamer_;
  std::atomic<int> delivered_{0};
};

// Waits up to 3 s for `playback` to have delivered `count` frames.
void AwaitDelivered(const Playback& playback, int count) {
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (playback.delivered() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
}

class RendererGraphTest : public testing::TestWithParam<RendererKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(window_.ok()) << "no X server";
    ASSERT_TRUE(KeepContentsWhenCovered(window_.id()));
    ASSERT_TRUE(FillWindow(window_.id(), kGrey));
  }
  void TearDown() override { CoUninitialize(); }

  TestWindow window_{640, 360};
};

TEST_P(RendererGraphTest, LetterBoxedWhilePausedRunningAndStoppedThenRefittedToANewDestination) {
  auto renderer = WindowlessRenderer::Create(GetParam(), window_.id(), kWholeWindow);
  ASSERT_TRUE(renderer);
  {
    Playback playback(renderer->filter(), VideoType(PixelLayout::kI420, 640, 480));
    playback.control()->Pause();
    playback.Stream(MakeBars(PixelLayout::kI420, 640, 480));
    OAFilterState state = 0;
    EXPECT_EQ(playback.control()->GetState(3000, &state), S_OK);
    EXPECT_EQ(AwaitPicture(window_, LetterBoxedFourByThree), "") << "the picture the graph is cued on";

    LONG width = 0, height = 0, aspect_x = 0, aspect_y = 0;
    EXPECT_EQ(renderer->NativeSize(&width, &height, &aspect_x, &aspect_y), S_OK);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(aspect_x * 3, aspect_y * 4);

    ASSERT_EQ(playback.control()->Run(), S_OK);
    // Frames are due every 40 ms; a loaded machine may take longer to render three of them.
    const int before = playback.delivered();
    AwaitDelivered(playback, before + 3);
    EXPECT_GE(playback.delivered(), before + 3) << "frames are rendered while running";
    ASSERT_TRUE(FillWindow(window_.id(), kGrey));
    EXPECT_EQ(AwaitPicture(window_, LetterBoxedFourByThree), "") << "while running";
    EXPECT_EQ(playback.control()->Stop(), S_OK);
  }
  EXPECT_EQ(AwaitPicture(window_, LetterBoxedFourByThree), "") << "the last picture stays when stopped";

  ASSERT_TRUE(FillWindow(window_.id(), kGrey));
  ASSERT_EQ(renderer->SetDestination({0, 0, 320, 180}), S_OK);
  EXPECT_EQ(AwaitPicture(window_,
                         [](const WindowPixels& p) {
                           return CheckBars(p, {40, 0, 280, 180}) + CheckFill(p, {0, 0, 40, 180}, kBlack) +
                                  CheckFill(p, {320, 180, 640, 360}, kGrey);
                         }),
            "");

  ASSERT_TRUE(FillWindow(window_.id(), kGrey));
  ASSERT_EQ(renderer->Repaint(), S_OK);
  EXPECT_EQ(AwaitPicture(window_, [](const WindowPixels& p) { return CheckBars(p, {40, 0, 280, 180}); }), "");
}

INSTANTIATE_TEST_SUITE_P(AllRenderers, RendererGraphTest,
                         testing::Values(RendererKind::kEvr, RendererKind::kVmr9, RendererKind::kVmr7),
                         [](const testing::TestParamInfo<RendererKind>& param) {
                           std::string name = NameOf(param.param);
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

class EvrGraphTest : public RendererGraphTest {};

TEST_F(EvrGraphTest, SixteenByNineFillsTheWindowAfterAnInBandFormatChange) {
  auto renderer = WindowlessRenderer::Create(RendererKind::kEvr, window_.id(), kWholeWindow);
  ASSERT_TRUE(renderer);
  const VideoType wide(PixelLayout::kI420, 1280, 720);
  Playback playback(renderer->filter(), VideoType(PixelLayout::kI420, 640, 480));
  // S_FALSE: the graph runs once the renderer has its first sample.
  ASSERT_TRUE(SUCCEEDED(playback.control()->Run()));
  playback.Stream(MakeBars(PixelLayout::kI420, 640, 480), &wide, MakeBars(PixelLayout::kI420, 1280, 720), 5);
  EXPECT_EQ(AwaitPicture(window_, [](const WindowPixels& p) { return CheckBars(p, {0, 0, 640, 360}); }), "");
  LONG width = 0, height = 0, aspect_x = 0, aspect_y = 0;
  renderer->NativeSize(&width, &height, &aspect_x, &aspect_y);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
}

TEST_F(EvrGraphTest, WindowDestroyedWhileFramesArriveLeavesTheGraphStoppable) {
  auto renderer = WindowlessRenderer::Create(RendererKind::kEvr, window_.id(), kWholeWindow);
  ASSERT_TRUE(renderer);
  Playback playback(renderer->filter(), VideoType(PixelLayout::kI420, 1280, 720));
  // S_FALSE: the graph runs once the renderer has its first sample.
  ASSERT_TRUE(SUCCEEDED(playback.control()->Run()));
  playback.Stream(MakeBars(PixelLayout::kI420, 1280, 720));
  EXPECT_EQ(AwaitPicture(window_, [](const WindowPixels& p) { return CheckBars(p, {0, 0, 640, 360}); }), "");

  window_.Destroy();
  const int before = playback.delivered();
  AwaitDelivered(playback, before + 5);
  EXPECT_GE(playback.delivered(), before + 5) << "the stream goes on without a window";
  EXPECT_EQ(renderer->Repaint(), S_OK);

  const auto stop_started = std::chrono::steady_clock::now();
  EXPECT_EQ(playback.control()->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 2s);
}

TEST_F(EvrGraphTest, WithTheEvrWithdrawnAVmr9ComesUpWindowlessAndPaintsTheSamePicture) {
  ASSERT_EQ(VgCoWithdrawClass(CLSID_EnhancedVideoRenderer), S_OK);
  struct Restore {
    ~Restore() { VgCoRestoreClass(CLSID_EnhancedVideoRenderer); }
  } restore;
  auto renderer = WindowlessRenderer::CreateFirstAvailable(window_.id(), kWholeWindow);
  ASSERT_TRUE(renderer);
  EXPECT_EQ(renderer->kind(), RendererKind::kVmr9);
  Playback playback(renderer->filter(), VideoType(PixelLayout::kI420, 640, 480));
  // S_FALSE: the graph runs once the renderer has its first sample.
  ASSERT_TRUE(SUCCEEDED(playback.control()->Run()));
  playback.Stream(MakeBars(PixelLayout::kI420, 640, 480));
  EXPECT_EQ(AwaitPicture(window_, LetterBoxedFourByThree), "");
}

}  // namespace
