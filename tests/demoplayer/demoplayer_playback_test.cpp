// The demo playing a clip through the video add-on, driven through its widgets as a user would: what
// the read-out says, what the video window shows and what reaches the sound server's sink.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

#include "demo_harness.h"
#include "fixtures.h"
#include "tone_analysis.h"
#include "unit2.h"
#include "video_panel.h"

namespace {

using demotest::Form;
using demotest::Wait;

constexpr int kRate = 48000;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

// The longest stretch of `samples` without a dropout (more than 1 ms of exact silence).
std::vector<float> LongestUnbrokenStretch(const std::vector<float>& samples) {
  constexpr size_t kDropout = kRate / 1000;
  size_t best_begin = 0, best_end = 0, begin = 0, quiet = 0;
  for (size_t i = 0; i <= samples.size(); ++i) {
    const bool silent = i < samples.size() && std::abs(samples[i]) < 1e-5f;
    quiet = silent ? quiet + 1 : 0;
    if (i == samples.size() || quiet == kDropout) {
      const size_t end = i == samples.size() ? i : i + 1 - kDropout;
      if (end > begin && end - begin > best_end - best_begin) best_begin = begin, best_end = end;
    }
    if (quiet >= kDropout) begin = i + 1;
  }
  return std::vector<float>(samples.begin() + best_begin, samples.begin() + best_end);
}

// The clip's 440 Hz tone. On a busy machine the real-time chain may drop out for a moment; the
// frequency is measured where the sound is unbroken.
void ExpectToneIn(const std::vector<float>& stereo) {
  const std::vector<float> left = vgtest::Channel(stereo, 2, 0);
  ASSERT_GT(left.size(), size_t(kRate / 4)) << "the recording is too short";
  EXPECT_GT(vgtest::Rms(left), 0.03);
  const std::vector<float> unbroken = LongestUnbrokenStretch(left);
  ASSERT_GT(unbroken.size(), size_t(kRate / 10)) << "no tenth of a second without a dropout";
  EXPECT_NEAR(vgtest::ToneFrequency(unbroken, kRate), 440.0, 4.0);
}

// Drags the seek bar's handle to `x` (in the bar) as a user does with the mouse.
void DragHandleTo(QSlider* bar, int x) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar);
  const QPoint from = handle.center();
  const QPoint to(x, from.y());
  QTest::mousePress(bar, Qt::LeftButton, {}, from);
  for (int step = from.x(); step <= to.x(); step += 20) QTest::mouseMove(bar, QPoint(step, from.y()));
  QTest::mouseMove(bar, to);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
}

// 12000 s (3 h 20 min) of silence over a still picture: its 48 kHz 16-bit stereo stream is longer
// than 2^31 bytes. A tenth of a picture a second and 8 kHz mono FLAC make it in seconds.
std::string LongClip() {
  return vgtest::MakeMedia("demo_long_12000s.mkv",
                           "-f lavfi -i anullsrc=r=8000:cl=mono -f lavfi -i color=c=red:s=64x48:r=0.1 -t 12000 "
                           "-c:a flac -c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p");
}

void ExpectSilenceIn(const std::vector<float>& stereo) {
  ASSERT_GT(stereo.size(), size_t(kRate / 4)) << "the recording is too short";
  EXPECT_LT(vgtest::Rms(stereo), 1e-3);
}

class DemoPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(demotest::FormShowError(), "") << "the demo could not set up its audio and add-on";
    clip_ = demotest::ToneAndPictureClip();
    ASSERT_FALSE(clip_.empty());
  }
  // Each test leaves nothing playing for the next.
  void TearDown() override { demotest::Click(Form().Button3); }

  void Open(const std::string& clip) {
    ASSERT_EQ(demotest::OpenThroughDialog(clip), "");
    Wait(250);  // at least two timer ticks
  }

  static double Position() {
    double position = -1, length = -1;
    EXPECT_TRUE(demotest::ReadLabel(&position, &length)) << Form().Label1->text().toStdString();
    return position;
  }

  // The clip's picture (red left half, blue right half, 4:3) fitted into the video window, centred.
  static void ExpectPictureFitsPanel() {
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels =
        demotest::ReadWindowPixels(Form().Panel1->WindowHandle(), &width, &height);
    ASSERT_EQ(QSize(width, height), Form().Panel1->size());
    const double scale = std::min(width / 320.0, height / 240.0);
    const int picture_width = int(320 * scale);
    const int left = (width - picture_width) / 2;
    const uint32_t* row = &pixels[size_t(height / 2) * width];
    EXPECT_TRUE(demotest::Near(row[left + picture_width / 4], kRed)) << std::hex << row[left + picture_width / 4];
    EXPECT_TRUE(demotest::Near(row[left + picture_width * 3 / 4], kBlue)) << std::hex << row[left + picture_width * 3 / 4];
    const uint32_t* first_blue =
        std::find_if(row + left, row + width, [](uint32_t pixel) { return demotest::Near(pixel, kBlue); });
    EXPECT_NEAR(first_blue - row, left + picture_width / 2, 4) << "the picture is not fitted to the panel";
  }

  std::string clip_;
};

TEST_F(DemoPlayback, OpenShowsLengthWithoutStartingAndPlayShowsPictureAndSound) {
  Open(clip_);
  double position = -1, length = -1;
  ASSERT_TRUE(demotest::ReadLabel(&position, &length)) << Form().Label1->text().toStdString();
  EXPECT_EQ(position, 0.0);
  EXPECT_NEAR(length, vgtest::ProbeDurationSeconds(clip_), 0.1);
  // The bar counts tenths of a second, up to the last one that starts before the end.
  const int maximum = Form().TrackBar1->maximum();
  const QWORD bytes = BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE);
  EXPECT_LT(BASS_ChannelSeconds2Bytes(StreamChan, maximum / 10.0), bytes);
  EXPECT_GE(BASS_ChannelSeconds2Bytes(StreamChan, (maximum + 1) / 10.0), bytes);
  EXPECT_EQ(Form().TrackBar1->value(), 0);
  ExpectSilenceIn(demotest::MonitorRecording(0.5).Samples());
  EXPECT_EQ(Position(), 0.0) << "opening does not start the file";

  demotest::Click(Form().Button2);
  Wait(1000);
  ExpectPictureFitsPanel();
  ExpectToneIn(demotest::MonitorRecording(1.0).Samples());
  EXPECT_GT(Position(), 1.0);
}

TEST_F(DemoPlayback, StopHoldsThePositionAndPlayResumesFromIt) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(1200);
  demotest::Click(Form().Button3);
  // What the sound chain had buffered before Stop still plays out.
  Wait(800);
  // The position follows the sound as heard, which a sound server may start a moment after Play.
  const double held = Position();
  EXPECT_GT(held, 0.5);
  ExpectSilenceIn(demotest::MonitorRecording(0.6).Samples());
  EXPECT_EQ(Position(), held);

  demotest::Click(Form().Button2);
  Wait(600);
  const double resumed = Position();
  EXPECT_GT(resumed, held + 0.2);
  EXPECT_LT(resumed, held + 1.0) << "Play continues where Stop left off";
  ExpectToneIn(demotest::MonitorRecording(0.6).Samples());
}

TEST_F(DemoPlayback, TrackBarSeeksOnEveryUserActionEvenWithoutMovement) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(500);
  QSlider* bar = Form().TrackBar1;
  double position = -1, length = -1;
  ASSERT_TRUE(demotest::ReadLabel(&position, &length));

  DragHandleTo(bar, bar->width() / 2);
  EXPECT_NEAR(bar->value(), bar->maximum() / 2, std::max(1, bar->maximum() / 50));
  Wait(250);
  EXPECT_NEAR(Position(), length / 2, 0.4);

  QTest::keyClick(bar, Qt::Key_Home);
  ASSERT_EQ(bar->value(), 0);
  // Plays on from the start (a loaded machine takes longer to cue there) while the bar stays put.
  for (int waited = 0; Position() <= 0.8 && waited < 5000; waited += 100) Wait(100);
  EXPECT_GT(Position(), 0.8);
  EXPECT_EQ(bar->value(), 0) << "the timer does not move the bar";
  // The bar is still at 0: the key changes nothing on the bar, and still seeks.
  QTest::keyClick(bar, Qt::Key_Home);
  Wait(250);
  EXPECT_LT(Position(), 0.5);
}

TEST_F(DemoPlayback, TheSeekBarCoversAFileLongerThanTwoToThe31BytesAndSeeksToItsMiddleAndEnd) {
  Open(clip_);  // a short file first: the long one must not keep its maximum
  const std::string long_clip = LongClip();
  ASSERT_FALSE(long_clip.empty());
  Open(long_clip);
  ASSERT_GE(BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE), QWORD(1) << 31);
  double position = -1, length = -1;
  ASSERT_TRUE(demotest::ReadLabel(&position, &length)) << Form().Label1->text().toStdString();
  EXPECT_NEAR(length, 12000.0, 0.1);
  QSlider* bar = Form().TrackBar1;
  EXPECT_NEAR(bar->maximum(), 120000, 1);
  EXPECT_EQ(bar->value(), 0);

  demotest::Click(Form().Button2);
  DragHandleTo(bar, bar->width() / 2);
  EXPECT_NEAR(bar->value(), bar->maximum() / 2, bar->maximum() / 50);
  Wait(400);
  EXPECT_NEAR(Position(), bar->value() / 10.0, 1.0) << "the drag seeks to where the bar is";

  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_EQ(bar->value(), bar->maximum());
  Wait(400);
  EXPECT_GT(Position(), length - 1.0) << "the end of the bar seeks to the end of the file";
}

TEST_F(DemoPlayback, AFileWithoutPictureLeavesThePanelBlack) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(600);
  ExpectPictureFitsPanel();
  Open(vgtest::MakeMedia("demo_tone_only.wav", "-f lavfi -i sine=f=440:r=48000:d=2"));
  Wait(300);
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = demotest::ReadWindowPixels(Form().Panel1->WindowHandle(), &width, &height);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), long(pixels.size())) << "the last file's picture stayed";
}

TEST_F(DemoPlayback, ResizingTheWindowRefitsThePicture) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(600);
  ExpectPictureFitsPanel();
  Form().resize(595, 379);
  Wait(500);
  EXPECT_EQ(Form().Panel1->size(), QSize(489, 317));
  ExpectPictureFitsPanel();
  Form().resize(395, 279);
  Wait(500);
  ExpectPictureFitsPanel();
}

TEST_F(DemoPlayback, AClipWithoutSoundIsRefusedAndTheOldFileStops) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(500);
  const QString message = demotest::OpenThroughDialog(demotest::PictureOnlyClip());
  EXPECT_EQ(message, "BASS: 2005");
  EXPECT_EQ(StreamChan, 0u);
  Wait(300);
  ExpectSilenceIn(demotest::MonitorRecording(0.5).Samples());
  EXPECT_EQ(Form().Label1->text(), "P=-1,0s\r\nL=-1,00s") << "the window keeps running";
}

TEST_F(DemoPlayback, CancellingTheOpenDialogKeepsTheFilePlaying) {
  Open(clip_);
  demotest::Click(Form().Button2);
  Wait(500);
  const HSTREAM playing = StreamChan;
  const double before = Position();
  demotest::CancelOpenDialog();
  EXPECT_EQ(StreamChan, playing);
  Wait(500);
  EXPECT_GT(Position(), before + 0.3);
  ExpectToneIn(demotest::MonitorRecording(0.5).Samples());
}

}  // namespace

namespace {

// A file named on the command line is opened once the window is up, as Open opens it: nothing
// plays until the user presses Play.
TEST(DemoProgramPlayback, FileOnTheCommandLineIsOpenedNotStartedAndPlayStartsIt) {
  const std::string clip = demotest::ToneAndPictureClip();
  ASSERT_FALSE(clip.empty());
  const int pid = demotest::StartProgram(vgtest::BinDir() + "/demoplayer", {clip});
  ASSERT_GT(pid, 0);
  const uint32_t window = demotest::FindProgramWindow(pid, "Form2");
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ExpectSilenceIn(demotest::MonitorRecording(0.6).Samples());
  EXPECT_EQ(demotest::FindProgramWindow(pid, "demoplayer", 1), 0u) << "the demo reported an error";

  // Play's middle, as a user clicks it.
  vgtest::RunCommand("xdotool windowraise " + std::to_string(window) + " mousemove --window " +
                     std::to_string(window) + " 340 51 click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ExpectToneIn(demotest::MonitorRecording(1.0).Samples());
  EXPECT_TRUE(demotest::StopProgram(pid));
}

}  // namespace
