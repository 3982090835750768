// The painting engine against the test X server: pictures read back from the window.
#include "video_painter.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "colour_bars.h"
#include "window_pixels.h"
#include "x11_fill.h"
#include "x11_server_hold.h"
#include "x11_window.h"

namespace {

using dshow::video::SourceRect;
using dshow::video::VideoPainter;
using vgtest::FillWindow;
using vgtest::TestWindow;
using vgtest::video::CheckBars;
using vgtest::video::CheckFill;
using vgtest::video::FormatOf;
using vgtest::video::kBlack;
using vgtest::video::MakeBars;
using vgtest::video::PixelLayout;
using vgtest::video::WindowPixels;

const bool held = (vgtest::HoldTestXServer(), true);

constexpr int kWaitMs = 5000;
constexpr uint32_t kGrey = 0x808080;  // what the window holds before the renderer paints

class VideoPainterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.ok()) << "no X server";
    ASSERT_TRUE(vgtest::video::KeepContentsWhenCovered(window_.id()));
    ASSERT_TRUE(FillWindow(window_.id(), kGrey));
  }

  // Shows one frame of the bars and waits until it is painted.
  void Show(PixelLayout layout, int width, int height, bool bottom_up = false) {
    const uint64_t before = painter_.paints();
    const std::vector<uint8_t> frame = MakeBars(layout, width, height, bottom_up);
    painter_.SubmitFrame(FormatOf(layout, width, height, bottom_up), frame.data());
    ASSERT_TRUE(painter_.WaitForPaints(before + 1, kWaitMs));
  }
  void AwaitRepaint(uint64_t before) { ASSERT_TRUE(painter_.WaitForPaints(before + 1, kWaitMs)); }
  void Attach(const RECT& destination = {0, 0, 640, 360}) {
    painter_.SetWindow(window_.id());
    painter_.SetPosition(SourceRect::WholePicture(), destination);
  }
  WindowPixels Pixels() const { return WindowPixels::Read(window_); }
  void ExpectBorderUntilTheFirstPicture();

  TestWindow window_{640, 360};
  VideoPainter painter_;
};

TEST_F(VideoPainterTest, FourByThreeIsLetterBoxedWithBlackBarsInEveryLayout) {
  struct Case {
    PixelLayout layout;
    bool bottom_up;
  } cases[] = {{PixelLayout::kI420, false}, {PixelLayout::kYV12, false}, {PixelLayout::kRgb32, false},
               {PixelLayout::kRgb32, true}};
  Attach();
  for (const Case& c : cases) {
    ASSERT_TRUE(FillWindow(window_.id(), kGrey));
    Show(c.layout, 640, 480, c.bottom_up);
    const WindowPixels pixels = Pixels();
    SCOPED_TRACE("layout " + std::to_string(int(c.layout)) + (c.bottom_up ? " bottom-up" : ""));
    EXPECT_EQ(CheckBars(pixels, {80, 0, 560, 360}), "");
    EXPECT_EQ(CheckFill(pixels, {0, 0, 80, 360}, kBlack), "");
    EXPECT_EQ(CheckFill(pixels, {560, 0, 640, 360}, kBlack), "");
  }
}

TEST_F(VideoPainterTest, SixteenByNineFillsTheWindowAndAFrameSizeChangeIsFollowed) {
  Attach();
  Show(PixelLayout::kI420, 1920, 1080);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
  Show(PixelLayout::kI420, 320, 240);  // the stream changes to 4:3
  EXPECT_EQ(CheckBars(Pixels(), {80, 0, 560, 360}), "");
  EXPECT_EQ(CheckFill(Pixels(), {0, 0, 80, 360}, kBlack), "");
  EXPECT_EQ(painter_.NativeFormat()->buffer_width, 320);
}

TEST_F(VideoPainterTest, StretchesWhenTheAspectRatioIsNotKept) {
  Attach();
  painter_.SetKeepAspect(false);
  Show(PixelLayout::kI420, 640, 480);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

TEST_F(VideoPainterTest, NewPositionRepaintsTheLastPictureAtItsNewSize) {
  Attach({0, 0, 320, 180});
  Show(PixelLayout::kI420, 1280, 720);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 320, 180}), "");
  EXPECT_EQ(CheckFill(Pixels(), {320, 180, 640, 360}, kGrey), "") << "painted outside the destination";

  uint64_t before = painter_.paints();
  painter_.SetPosition(SourceRect::WholePicture(), {0, 0, 640, 360});
  AwaitRepaint(before);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");

  // A pixel source rectangle: the left half of the picture, letter-boxed in the middle.
  before = painter_.paints();
  painter_.SetPosition({0, 0, 640, 720, true}, {0, 0, 640, 360});
  AwaitRepaint(before);
  const WindowPixels half = Pixels();
  EXPECT_EQ(CheckFill(half, {0, 0, 160, 360}, kBlack), "");
  EXPECT_EQ(CheckFill(half, {480, 0, 640, 360}, kBlack), "");
  for (const auto& [x, bar] : {std::pair{200, 0}, {320, 1}, {440, 2}}) {
    EXPECT_TRUE(vgtest::video::ColourNear(half.at(x, 100), vgtest::video::kBarColours[bar])) << x;
  }
}

TEST_F(VideoPainterTest, BorderColourPaintsTheBars) {
  Attach();
  painter_.SetBorderColor(0x0000FF);  // COLORREF red
  Show(PixelLayout::kI420, 640, 480);
  EXPECT_EQ(CheckFill(Pixels(), {0, 0, 80, 360}, 0xFF0000), "");
}

TEST_F(VideoPainterTest, EmptyDestinationOrNoWindowPaintsNothing) {
  painter_.SetPosition(SourceRect::WholePicture(), {0, 0, 640, 360});
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, 640, 360);
  const auto format = FormatOf(PixelLayout::kI420, 640, 360);
  painter_.SubmitFrame(format, frame.data());  // no window yet
  EXPECT_FALSE(painter_.WaitForPaints(1, 300));

  const RECT empty[] = {{0, 0, 0, 0}, {0, 0, -640, -360}, {100, 100, 100, 300}};
  painter_.SetPosition(SourceRect::WholePicture(), empty[0]);
  painter_.SetWindow(window_.id());
  for (const RECT& destination : empty) {
    painter_.SetPosition(SourceRect::WholePicture(), destination);
    painter_.SubmitFrame(format, frame.data());
  }
  EXPECT_FALSE(painter_.WaitForPaints(1, 300));
  EXPECT_EQ(CheckFill(Pixels(), {0, 0, 640, 360}, kGrey), "");

  painter_.SetPosition(SourceRect::WholePicture(), {0, 0, 640, 360});
  AwaitRepaint(0);  // the last picture comes back as soon as there is somewhere to paint it
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

TEST_F(VideoPainterTest, ExposedWindowIsRepainted) {
  Attach();
  Show(PixelLayout::kRgb32, 640, 360);
  const uint64_t before = painter_.paints();
  ASSERT_TRUE(vgtest::video::ExposeWindow(window_.id()));  // cleared to black, as if uncovered
  AwaitRepaint(before);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

// The empty destination, in a window where only the painter changes pixels, is painted in the border
// colour when the window is given, on every expose and when the colour changes; then the first
// picture replaces it.
void VideoPainterTest::ExpectBorderUntilTheFirstPicture() {
  ASSERT_TRUE(vgtest::video::LeaveContentsOnExpose(window_.id()));
  Attach({0, 0, 320, 360});
  EXPECT_EQ(vgtest::video::AwaitFill(window_, {0, 0, 320, 360}, kBlack), "");
  EXPECT_EQ(CheckFill(Pixels(), {320, 0, 640, 360}, kGrey), "") << "painted outside the destination";

  ASSERT_TRUE(FillWindow(window_.id(), kGrey));
  ASSERT_TRUE(vgtest::video::ExposeWindow(window_.id()));
  EXPECT_EQ(vgtest::video::AwaitFill(window_, {0, 0, 320, 360}, kBlack), "");

  painter_.SetBorderColor(0x0000FF);  // COLORREF red: the empty destination is all border
  EXPECT_EQ(vgtest::video::AwaitFill(window_, {0, 0, 320, 360}, 0xFF0000), "");
  painter_.SetBorderColor(0);
  Show(PixelLayout::kI420, 320, 360);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 320, 360}), "");
}

TEST_F(VideoPainterTest, DestinationIsBlackUntilTheFirstPictureAndOnEveryExposeBeforeIt) {
  ExpectBorderUntilTheFirstPicture();
}

// With the connection's format known, the empty destination is painted through the image buffer made
// ready for the pictures to come (here letter-boxed, so bars and image both): still all border.
TEST_F(VideoPainterTest, WithTheFormatKnownTheEmptyDestinationIsStillAllBorder) {
  painter_.SetFormat(FormatOf(PixelLayout::kI420, 480, 360));
  ExpectBorderUntilTheFirstPicture();
}

// The renderer hands frames over ahead of their time by the show delay, so it must be what a new
// picture takes to reach the window, the server's part included; a picture held up must not set it
// for the quick ones after it, and repaints must not count.
TEST_F(VideoPainterTest, ShowDelayRunsFromTheSubmitToTheServersAnswerForNewPicturesOnly) {
  using std::chrono::milliseconds;
  constexpr milliseconds kHeld{100};
  // With the format known, the image buffer is made (a round trip) before the server is held below.
  painter_.SetFormat(FormatOf(PixelLayout::kI420, 640, 360));
  Attach();
  ASSERT_EQ(vgtest::video::AwaitFill(window_, {0, 0, 640, 360}, kBlack), "");
  EXPECT_EQ(painter_.ShowDelay().count(), 0) << "nothing shown yet";

  // Another client holds the server: the first picture is on screen only when it lets go.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_grab_server(other);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));  // the grab has taken
  const uint64_t before = painter_.paints();
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, 640, 360);
  painter_.SubmitFrame(FormatOf(PixelLayout::kI420, 640, 360), frame.data());
  std::this_thread::sleep_for(kHeld);
  xcb_ungrab_server(other);
  xcb_flush(other);
  ASSERT_TRUE(painter_.WaitForPaints(before + 1, kWaitMs));
  xcb_disconnect(other);
  EXPECT_GE(painter_.ShowDelay(), kHeld) << "the held picture is the only one";

  // A quick picture after it; then repaints long after their picture came.
  Show(PixelLayout::kI420, 640, 360);
  EXPECT_LT(painter_.ShowDelay(), kHeld) << "a held picture sets the delay for the quick one after it";
  std::this_thread::sleep_for(kHeld);
  for (int i = 0; i < 15; ++i) {
    const uint64_t last = painter_.paints();
    painter_.Repaint();
    AwaitRepaint(last);
  }
  EXPECT_LT(painter_.ShowDelay(), kHeld) << "a repaint counted from when its picture was submitted";
}

// Frames that come faster than they are painted are skipped; their buffers serve the frames after
// them, so a painter that keeps falling behind makes no new buffers (each costs its page faults).
TEST_F(VideoPainterTest, SkippedFramesBuffersServeTheFramesAfterThem) {
  Attach();
  const auto format = FormatOf(PixelLayout::kI420, 1280, 720);
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, 1280, 720);
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  for (int round = 0; round < 4; ++round) {
    // Another client holds the server, so the painter is stuck on the first frame of the round.
    xcb_grab_server(other);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    const uint64_t before = painter_.paints();
    for (int i = 0; i < 5; ++i) {
      painter_.SubmitFrame(format, frame.data());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_ungrab_server(other);
    xcb_flush(other);
    ASSERT_TRUE(painter_.WaitForPaints(before + 2, kWaitMs));  // the held frame, then the last one
  }
  xcb_disconnect(other);
  EXPECT_LE(painter_.frames_made(), 3u) << "one shown, one pending, one being copied";
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

TEST_F(VideoPainterTest, HandleThatNamesNoWindowPaintsNothingUntilAWindowIsGiven) {
  TestWindow gone(64, 64);
  const HWND stale = gone.id();
  gone.Destroy();
  painter_.SetWindow(stale);
  painter_.SetPosition(SourceRect::WholePicture(), {0, 0, 640, 360});
  const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, 640, 360);
  painter_.SubmitFrame(FormatOf(PixelLayout::kI420, 640, 360), frame.data());
  EXPECT_FALSE(painter_.WaitForPaints(1, 300));

  painter_.SetWindow(window_.id());
  AwaitRepaint(0);
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

TEST_F(VideoPainterTest, WindowDestroyedWhileFramesArriveStopsThePaintingOnly) {
  Attach();
  std::atomic<bool> streaming{true};
  std::thread streamer([&] {
    const std::vector<uint8_t> frame = MakeBars(PixelLayout::kI420, 1280, 720);
    const auto format = FormatOf(PixelLayout::kI420, 1280, 720);
    while (streaming) {
      painter_.SubmitFrame(format, frame.data());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_TRUE(painter_.WaitForPaints(3, kWaitMs));
  window_.Destroy();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t after_destroy = painter_.paints();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(painter_.paints(), after_destroy) << "still painting into a window that is gone";

  // The renderer paints again as soon as it is given a window.
  TestWindow next(640, 360);
  ASSERT_TRUE(vgtest::video::KeepContentsWhenCovered(next.id()));
  painter_.SetWindow(next.id());
  ASSERT_TRUE(painter_.WaitForPaints(after_destroy + 1, kWaitMs));
  streaming = false;
  streamer.join();
  const uint64_t last = painter_.paints();
  painter_.Repaint();
  AwaitRepaint(last);
  EXPECT_EQ(CheckBars(WindowPixels::Read(next), {0, 0, 640, 360}), "");
}

// Pictures handed over as decoded are painted from the decoder's memory, in its own pixel format,
// large ones sliced across threads. The painter holds a reference on the picture shown and the one
// pending only: a picture replaced before it was painted goes back to the decoder at once.
TEST_F(VideoPainterTest, DecodedPicturesArePaintedByReferenceAndReplacedOnesAreLetGo) {
  Attach();
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
    const uint64_t before = painter_.paints();
    const vgtest::video::DecodedFrame frame = vgtest::video::DecodedBars(format, 1920, 1080);
    ASSERT_TRUE(frame);
    painter_.SubmitDecoded(FormatOf(PixelLayout::kI420, 1920, 1080), frame.get());
    ASSERT_TRUE(painter_.WaitForPaints(before + 1, kWaitMs));
    EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "") << av_get_pix_fmt_name(format);
  }

  const auto format = FormatOf(PixelLayout::kI420, 1280, 720);
  std::vector<vgtest::video::DecodedFrame> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(vgtest::video::DecodedBars(AV_PIX_FMT_YUV420P, 1280, 720));
  auto held_by_painter = [&](size_t i) { return av_buffer_get_ref_count(frames[i]->buf[0]) > 1; };
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  // Another client holds the server, so the painter is stuck on the first picture.
  xcb_grab_server(other);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  const uint64_t before = painter_.paints();
  for (size_t i = 0; i < frames.size(); ++i) {
    painter_.SubmitDecoded(format, frames[i].get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Held now: the picture being painted (the first, unless the painter thread came late) and the
  // pending one, the last; every picture between them was skipped.
  int holding = 0;
  for (size_t i = 0; i < frames.size(); ++i) holding += held_by_painter(i);
  EXPECT_LE(holding, 2) << "skipped pictures are still held";
  EXPECT_TRUE(held_by_painter(frames.size() - 1)) << "the pending picture";
  xcb_ungrab_server(other);
  xcb_flush(other);
  ASSERT_TRUE(painter_.WaitForPaints(before + 2, kWaitMs));  // the held picture, then the last one
  xcb_disconnect(other);
  for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_FALSE(held_by_painter(i)) << "replaced picture " << i;
  EXPECT_TRUE(held_by_painter(frames.size() - 1)) << "the picture shown, for repaints";
  EXPECT_EQ(painter_.frames_made(), 0u) << "a decoded picture was copied";
  EXPECT_EQ(CheckBars(Pixels(), {0, 0, 640, 360}), "");
}

}  // namespace
