// The pictures of the file source: turned upright by the stream's display matrix, in every layout
// the source writes, and cover art as a stream of one still picture that holds no one up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

extern "C" {
#include <libavutil/display.h>
}

#include "collecting_target.h"
#include "fixtures.h"
#include "marked_picture.h"
#include "picture_orientation.h"
#include "source_engine.h"
#include "source_fixtures.h"
#include "thread_annotations.h"

namespace {

using dshow::source::Orientation;
using dshow::source::PictureLayout;
using dshow::source::SourceEngine;
using vgtest::CollectingTarget;
using vgtest::Corner;

// Checks the source's pictures without a filter graph, first the turning of a bare plane and then
// whole files played by SourceEngine. The engine tests load a file, start the engine with one
// target for each stream slot, wait for the target, stop the engine and then read what the target
// kept. Stopping comes before reading because the targets are filled on streaming threads.
// FirstPictureTarget converts its picture to RGB, so one check of the marked corner serves the
// three layouts.
constexpr int kTimeoutMs = 60000;

// ---- Orientation --------------------------------------------------------------------------------

struct MatrixCase {
  double clockwise_degrees;  // as av_display_rotation_set takes it
  bool hflip, vflip;         // then av_display_matrix_flip
  // Where the decoded plane's top-left and top-right pixels must end up. Two corners are enough to
  // tell the four quarter turns and their mirrored forms apart.
  Corner top_left_to, top_right_to;
};

// Where a 4 x 2 plane's top-left and top-right pixels land once TurnPlane has turned it upright.
std::pair<Corner, Corner> TurnedCorners(const Orientation& orientation) {
  // Two rows, 1 2 3 4 and 5 6 7 8, so the top corners hold 1 and 4. A quarter turn clockwise gives
  // the rows 5 1, 6 2, 7 3 and 8 4: 1 is then at index 1, the top right, and 4 at index 7, the
  // bottom right.
  const uint8_t decoded[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A transposing orientation swaps the sides, so the upright plane is 2 wide and 4 high.
  const int width = orientation.transpose ? 2 : 4;
  const int height = orientation.transpose ? 4 : 2;
  uint8_t upright[8] = {};
  dshow::source::TurnPlane(decoded, 4, upright, width, width, height, 1, orientation);
  // Turns the index of a value into column and row. It expects the value in one of the corners:
  // any other place is reported as the left or top side.
  auto corner_of = [&](uint8_t value) {
    const int at = int(std::find(upright, upright + 8, value) - upright);
    const bool right = at % width == width - 1, bottom = at / width == height - 1;
    return bottom ? (right ? Corner::kBottomRight : Corner::kBottomLeft)
                  : (right ? Corner::kTopRight : Corner::kTopLeft);
  };
  return {corner_of(1), corner_of(4)};
}

TEST(PictureOrientation, DisplayMatricesTurnAndMirrorAsTheyDescribe) {
  // Flips apply after the rotation. With 90 degrees and hflip, the turn takes top-left to
  // top-right and the flip takes it back to top-left, while top-right goes to bottom-right and
  // then to bottom-left.
  const MatrixCase cases[] = {
      {0, false, false, Corner::kTopLeft, Corner::kTopRight},
      {90, false, false, Corner::kTopRight, Corner::kBottomRight},
      {180, false, false, Corner::kBottomRight, Corner::kBottomLeft},
      {-90, false, false, Corner::kBottomLeft, Corner::kTopLeft},
      {0, true, false, Corner::kTopRight, Corner::kTopLeft},
      {0, false, true, Corner::kBottomLeft, Corner::kBottomRight},
      {90, true, false, Corner::kTopLeft, Corner::kBottomLeft},  // across the main diagonal
      {-90, true, false, Corner::kBottomRight, Corner::kTopRight},
      {87, false, false, Corner::kTopRight, Corner::kBottomRight},  // the nearest quarter turn
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clockwise_degrees << (c.hflip ? " hflip" : "") << (c.vflip ? " vflip" : ""));
    int32_t matrix[9];
    // The rotation overwrites the whole matrix and the flip changes it in place, so this order
    // must stay.
    av_display_rotation_set(matrix, c.clockwise_degrees);
    av_display_matrix_flip(matrix, c.hflip, c.vflip);
    const auto [top_left, top_right] = TurnedCorners(dshow::source::OrientationOfMatrix(matrix));
    EXPECT_EQ(int(top_left), int(c.top_left_to));
    EXPECT_EQ(int(top_right), int(c.top_right_to));
  }
}

// ---- Pictures through the engine ----------------------------------------------------------------

// Keeps the first picture delivered, written by the decoder in `layout` at its upright size.
class FirstPictureTarget : public dshow::source::StreamTarget {
 public:
  explicit FirstPictureTarget(PictureLayout layout) : layout_(layout) {}
  HRESULT DeliverNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  // Runs on the streaming thread. The picture is written into a local buffer without the lock, and
  // then size and bytes are published together under it. A failed write leaves `bytes` empty, so
  // WaitForPicture runs into its timeout and returns false.
  HRESULT DeliverPicture(const dshow::source::Picture& picture, dshow::source::VideoDecoder& decoder) override {
    std::vector<uint8_t> written(
        dshow::source::PictureBytes(layout_, decoder.format().width, decoder.format().height));
    if (!decoder.writer()->Write(picture.frame, layout_, decoder.format().width, decoder.format().height,
                              written.data()))
      return E_FAIL;
    vg::MutexLock lock(mutex_);
    width = decoder.format().width;
    height = decoder.format().height;
    bytes = std::move(written);
    kept_.notify_all();
    return S_FALSE;  // enough: ends the stream's thread
  }
  HRESULT DeliverEndOfStream() override { return S_OK; }

  // An empty `bytes` means that no picture has come yet. The deadline is fixed once, so spurious
  // wake-ups do not lengthen the wait, and the final check still counts a picture that arrived
  // just as the time ran out.
  bool WaitForPicture() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    vg::MutexLock lock(mutex_);
    while (bytes.empty())
      if (kept_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    return !bytes.empty();
  }
  // The picture as 0x00RRGGBB, top row first (studio-range BT.601 for the YUV layouts).
  std::vector<uint32_t> Rgb() const;

  // Written by the streaming thread before WaitForPicture returns.
  std::vector<uint8_t> bytes;
  int width = 0, height = 0;

 private:
  // Set in the constructor and not changed afterwards, so both threads may read it without the
  // lock.
  PictureLayout layout_;
  vg::Mutex mutex_;  // held by the streaming thread while it writes the picture above
  std::condition_variable_any kept_;  // signalled by the streaming thread, waited on by the test
};

// Rounds and clamps each channel to 0..255, because the formula can leave that range. For y 81, u
// 90, v 240 the luma term is 75.66, red comes to 254.4, and green and blue fall just below zero,
// which gives 0xFE0000.
uint32_t RgbOfYuv(int y, int u, int v) {
  auto clamp = [](double value) { return uint32_t(std::clamp(std::lround(value), 0L, 255L)); };
  const double luma = 1.164 * (y - 16);
  return clamp(luma + 1.596 * (v - 128)) << 16 | clamp(luma - 0.392 * (u - 128) - 0.813 * (v - 128)) << 8 |
         clamp(luma + 2.017 * (u - 128));
}

// Reads the picture without taking the lock, so call it once the picture has arrived and the
// engine has stopped.
std::vector<uint32_t> FirstPictureTarget::Rgb() const {
  std::vector<uint32_t> rgb(size_t(width) * height);
  // Chroma sizes round up so that an odd last column or row still has a sample: a width of 5 needs
  // 3.
  const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  const uint8_t* first_chroma = bytes.data() + size_t(width) * height;
  const uint8_t* second_chroma = first_chroma + size_t(chroma_width) * chroma_height;
  // YV12 stores the V plane before the U plane and I420 the other way round. Mixing them up would
  // swap red and blue tones.
  const uint8_t* u_plane = layout_ == PictureLayout::kYV12 ? second_chroma : first_chroma;
  const uint8_t* v_plane = layout_ == PictureLayout::kYV12 ? first_chroma : second_chroma;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& out = rgb[size_t(y) * width + x];
      if (layout_ == PictureLayout::kRGB32) {
        // Row 0 of the result is the last row stored. The bytes of a pixel are blue, green, red
        // and one unused.
        const uint8_t* bgrx = bytes.data() + (size_t(height - 1 - y) * width + x) * 4;  // bottom-up rows
        out = uint32_t(bgrx[2]) << 16 | uint32_t(bgrx[1]) << 8 | bgrx[0];
      } else {
        // One chroma sample serves a block of 2 x 2 pixels: x 2 and 3 in rows 2 and 3 share column
        // 1 of chroma row 1.
        const size_t chroma = size_t(y / 2) * chroma_width + x / 2;
        out = RgbOfYuv(bytes[size_t(y) * width + x], u_plane[chroma], v_plane[chroma]);
      }
    }
  }
  return rgb;
}

TEST(SourcePictures, RotatedClipsArriveUprightWithTheTurnedSizeInEveryLayout) {
  for (int degrees : {0, 90, 180, 270}) {
    const std::string path = vgtest::RotatedClip(degrees);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<SourceEngine> engine;
    ASSERT_EQ(SourceEngine::Load(path, &engine), S_OK) << path;
    ASSERT_TRUE(engine->streams()[0].video);
    const auto& format = engine->streams()[0].video->format();
    // Quarter turns of 90 and 270 degrees swap the sides, so the 320 x 160 picture is reported as
    // 160 x 320; 0 and 180 keep its size.
    const bool turned = degrees % 180 != 0;
    EXPECT_EQ(format.width, turned ? 160 : 320) << degrees;
    EXPECT_EQ(format.height, turned ? 320 : 160) << degrees;
    EXPECT_EQ(format.sample_aspect.num, format.sample_aspect.den) << degrees;
    for (PictureLayout layout : {PictureLayout::kI420, PictureLayout::kYV12, PictureLayout::kRGB32}) {
      SCOPED_TRACE(testing::Message() << degrees << " degrees, layout " << int(layout));
      // Each layout gets a fresh target, since a target keeps the picture it was given, while the
      // loaded engine is started and stopped again.
      FirstPictureTarget video(layout);
      // Targets are given in the order of the engine's streams. Slot 0 was checked to be video
      // above, and the null leaves the other slot without a receiver.
      engine->Start({&video, nullptr});
      EXPECT_TRUE(video.WaitForPicture());
      // The engine holds a pointer to `video`, so it must stop before the target goes out of scope
      // and before its fields are read without the lock.
      engine->Stop();
      ASSERT_FALSE(video.bytes.empty());
      // CheckMarkedPicture gives an empty string when the mark is where it should be, so a
      // mismatch appears as text in the failure.
      EXPECT_EQ(vgtest::CheckMarkedPicture(video.Rgb(), video.width, {0, 0, video.width, video.height},
                                           vgtest::ShownCorner(degrees)),
                "");
    }
  }
}

class CoverArtTest : public testing::TestWithParam<std::string> {};

TEST_P(CoverArtTest, IsOneStillPictureForEverySegmentBesideUnchangedAudio) {
  const std::string path = vgtest::CoverArtFile(GetParam());
  ASSERT_FALSE(path.empty());
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(path, &engine), S_OK);
  ASSERT_EQ(engine->streams().size(), 2u);
  // The order of the two streams is not assumed to be the same in each container, so the audio
  // slot is searched for. With exactly two streams, the picture is in slot 1 - audio_slot.
  const auto audio_slot = std::find_if(engine->streams().begin(), engine->streams().end(),
                                       [](const auto& stream) { return stream.audio != nullptr; }) -
                          engine->streams().begin();
  const auto video_slot = 1 - audio_slot;
  const auto& video = engine->streams()[video_slot].video;
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->still());
  EXPECT_EQ(video->format().width, 160);
  EXPECT_EQ(video->format().height, 120);
  EXPECT_NEAR(engine->Duration() / 1e7, vgtest::ProbeDurationSeconds(path), 0.05);

  for (REFERENCE_TIME segment : {REFERENCE_TIME(0), REFERENCE_TIME(15'000'000)}) {
    SCOPED_TRACE(segment);
    // The first pass plays a freshly loaded engine with no seek. The second seeks while the engine
    // is stopped, between Stop and the next Start.
    if (segment != 0) {
      ASSERT_EQ(engine->Seek(segment), S_OK);
    }
    // New targets for each segment, so that the counts of frames and ends start from zero.
    CollectingTarget targets[2];
    engine->Start({&targets[0], &targets[1]});
    // The picture's stream ends once its one picture is out, long before the audio does.
    for (CollectingTarget& target : targets) EXPECT_TRUE(target.WaitForEnd(kTimeoutMs));
    engine->Stop();
    const CollectingTarget& pictures = targets[video_slot];
    ASSERT_EQ(pictures.frames.size(), 1u);
    EXPECT_EQ(pictures.frames[0].start, 0);
    // The picture's time runs from the start of the segment past the end of the file, so it stays
    // valid for as long as the sound plays.
    EXPECT_GT(pictures.frames[0].stop, engine->Duration());
    EXPECT_EQ(pictures.end_count, 1);
    const CollectingTarget& sound = targets[audio_slot];
    EXPECT_EQ(sound.end_count, 1);
    const double seconds = sound.samples.size() / 44100.0;
    // The files last three seconds, so the first pass expects 3.0 s of sound and the pass from 1.5
    // s expects 1.5 s.
    EXPECT_NEAR(seconds, 3.0 - segment / 1e7, 0.05) << "the audio is not all there";
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, CoverArtTest, testing::Values("mp3", "m4a", "flac", "mka"));

TEST(SourcePictures, CoverArtShowsItsPictureUpright) {
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(vgtest::CoverArtFile("mp3"), &engine), S_OK);
  // One entry for each stream, null by default. The loop below fills just the video slot, so the
  // sound has no receiver.
  std::vector<dshow::source::StreamTarget*> targets(engine->streams().size(), nullptr);
  FirstPictureTarget picture(PictureLayout::kI420);
  for (size_t slot = 0; slot < targets.size(); ++slot)
    if (engine->streams()[slot].video) targets[slot] = &picture;
  engine->Start(targets);
  EXPECT_TRUE(picture.WaitForPicture());
  engine->Stop();
  ASSERT_FALSE(picture.bytes.empty());
  EXPECT_EQ(vgtest::CheckMarkedPicture(picture.Rgb(), 160, {0, 0, 160, 120}, Corner::kTopLeft), "");
}

TEST(SourcePictures, AVideoFileShowsItsVideoAndNotItsCoverArt) {
  const std::string cover = vgtest::CoverPicture();
  ASSERT_FALSE(cover.empty());
  // The cover goes in as a Matroska attachment beside a real video stream. Its path is quoted
  // because it becomes part of a command line.
  const std::string path = vgtest::MakeMedia(
      "video-with-cover.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast "
                              "-attach " + vgtest::Quote(cover) + " -metadata:s:t mimetype=image/png");
  ASSERT_FALSE(path.empty());
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(path, &engine), S_OK);
  // A single stream means that the attachment is not offered as a second picture; the checks below
  // make sure that the one left is the moving video.
  ASSERT_EQ(engine->streams().size(), 1u);
  ASSERT_TRUE(engine->streams()[0].video);
  EXPECT_FALSE(engine->streams()[0].video->still());
  EXPECT_EQ(engine->streams()[0].video->format().width, 320);
}

}  // namespace
