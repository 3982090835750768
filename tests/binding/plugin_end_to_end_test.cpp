// The add-on as a host uses it: loaded by the host library from build/bin, files opened with
// BASS_StreamCreateFile, audio read with BASS_ChannelGetData, the picture in an X window.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "bass.h"
#include "vidgraph.h"
#include "fixtures.h"
#include "host_reading.h"
#include "process_counts.h"
#include "tone_analysis.h"
#include "utf_text.h"
#include "x11_window.h"

namespace {

constexpr int kRate = 48000;

// A stereo chirp: unlike a steady tone it matches itself at one lag only, so alignment is certain.
std::string ChirpClip() {
  return vgtest::MakeMedia("e2e-chirp.mp4",
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                           "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(900-150*t)*t)'"
                           ":s=44100:d=4\" -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest");
}

class AddonEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
    std::u16string path;
    for (char c : vgtest::BinDir() + "/libvidgraph.so") path += char16_t(c);
    plugin_ = BASS_PluginLoad(path.c_str(), BASS_UNICODE);
    ASSERT_NE(plugin_, 0u) << BASS_ErrorGetCode();
  }
  static void TearDownTestSuite() {
    BASS_PluginFree(plugin_);
    BASS_Free();
  }

  void SetUp() override {
    ASSERT_TRUE(window_.ok()) << "needs an X display";
    ASSERT_TRUE(BASS_SetConfig(CONFIG_VIDEOWINDOW, window_.id()));
  }

  // Reads `seconds` of float stereo audio as it arrives from the running graph.
  static std::vector<float> ReadAudio(HSTREAM stream, double seconds) {
    return bindingtest::ReadFloatStereo(stream, size_t(seconds * kRate), std::chrono::seconds(int(seconds) + 8));
  }

  // Checks that `audio`, read from `from_seconds` of the clip on, is what the ffmpeg command line
  // decodes and resamples from there.
  static void ExpectClipAudio(const std::vector<float>& audio, double from_seconds) {
    static const std::vector<float> reference = vgtest::DecodeAudioF32(ChirpClip(), kRate, 2);
    ASSERT_GE(audio.size(), size_t(kRate));  // half a second, stereo
    std::vector<float> got = vgtest::Channel(audio, 2, 0);
    got.resize(kRate / 2);
    std::vector<float> want = vgtest::Channel(reference, 2, 0);
    long offset = long(from_seconds * kRate);
    want.erase(want.begin(), want.begin() + offset);
    long lag = vgtest::BestLag(got, want, 960);
    EXPECT_LE(std::abs(lag), 48) << "audio starts " << lag << " samples away from where it should";
    EXPECT_LT(vgtest::MaxDifference(got, want, lag), 0.02);
  }

  static HPLUGIN plugin_;
  vgtest::TestWindow window_{640, 360};
};
HPLUGIN AddonEndToEnd::plugin_ = 0;

TEST_F(AddonEndToEnd, PlaysTheFilesAudioAndPicture) {
  std::string clip = ChirpClip();
  std::string named = vgtest::FixtureDir() + "/e2e ünïcødé клип.mp4";
  vgtest::RunCommand("cp '" + clip + "' '" + named + "'");
  const std::u16string name16 = vgtext::Utf8ToUtf16(named);
  HSTREAM stream = BASS_StreamCreateFile(FALSE, name16.c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();

  double length = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));
  EXPECT_NEAR(length, vgtest::ProbeDurationSeconds(clip), 0.04);

  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);  // the add-on answers FALSE, and runs the graph
  ExpectClipAudio(ReadAudio(stream, 1.0), 0.0);

  int width, height;
  std::vector<uint32_t> pixels = window_.ReadPixels(&width, &height);
  std::set<uint32_t> colours(pixels.begin(), pixels.end());
  EXPECT_GT(colours.size(), 20u) << "the window should show the clip's picture";

  ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 1.5), BASS_POS_BYTE));
  ExpectClipAudio(ReadAudio(stream, 0.6), 1.5);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(AddonEndToEnd, OpensUtf8NamesWithoutTheUnicodeFlag) {
  HSTREAM stream = BASS_StreamCreateFile(FALSE, ChirpClip().c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
  EXPECT_EQ(info.freq, 48000u);
  EXPECT_EQ(info.chans, 2u);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(AddonEndToEnd, FilesItCannotPlayFailWithItsCodes) {
  std::string video_only = vgtest::MakeMedia("e2e-video-only.mp4",
                                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -an");
  std::string text = vgtest::FixtureDir() + "/e2e-text.mp4";
  std::ofstream(text) << "not media\n";
  struct Case {
    std::string path;
    int code;
  };
  for (const Case& c : {Case{video_only, 2005}, Case{text, 2004}}) {
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, c.path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u) << c.path;
    EXPECT_EQ(BASS_ErrorGetCode(), c.code) << c.path;
  }
}

// COM is set up in the thread that loaded the add-on, and only there: a file opened from another
// thread fails with 2001, while the data of a file opened on the loading thread reads anywhere.
TEST_F(AddonEndToEnd, FilesOpenOnTheLoadingThreadAndReadOnAny) {
  const std::string clip = ChirpClip();
  HSTREAM elsewhere = 1;
  int elsewhere_code = 0;
  std::thread([&] {
    elsewhere = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    elsewhere_code = BASS_ErrorGetCode();
  }).join();
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_EQ(elsewhere_code, 2001);

  HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  std::vector<float> audio;
  std::thread([&] { audio = ReadAudio(stream, 0.6); }).join();
  ExpectClipAudio(audio, 0.0);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

// The graph's position in milliseconds, as the host reads it.
float GraphPositionMs(HSTREAM stream) {
  float ms = -2.0f;
  EXPECT_TRUE(BASS_ChannelGetAttribute(stream, ATTRIB_POSITION, &ms));
  return ms;
}

// Positions no stream has: negative as signed 64-bit numbers, or at or past the length. Each is
// refused with BASS_ERROR_POSITION and the graph stays where it was.
TEST_F(AddonEndToEnd, RefusesImpossiblePositionsAndLeavesTheGraphWhereItWas) {
  HSTREAM stream = BASS_StreamCreateFile(FALSE, ChirpClip().c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 1.0), BASS_POS_BYTE));
  ASSERT_EQ(GraphPositionMs(stream), 1000.0f);
  const QWORD impossible[] = {0x8000000000000000, 0xC000000000000000, 0xFFFFFFFFFFFFFFF8, ~QWORD{0},
                              length, length + 4};
  for (QWORD position : impossible) {
    SCOPED_TRACE(position);
    EXPECT_FALSE(BASS_ChannelSetPosition(stream, position, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_EQ(GraphPositionMs(stream), 1000.0f);
  }
  EXPECT_TRUE(BASS_StreamFree(stream));
}

// A position attribute that is not a number, infinite or beyond any graph time is refused with
// BASS_ERROR_ILLPARAM and the graph stays; a large finite one takes the graph to its end.
TEST_F(AddonEndToEnd, PositionAttributeRefusesValuesThatAreNoTime) {
  HSTREAM stream = BASS_StreamCreateFile(FALSE, ChirpClip().c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, 1500.0f));
  ASSERT_EQ(GraphPositionMs(stream), 1500.0f);
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  for (float value : {std::numeric_limits<float>::quiet_NaN(), kInfinity, -kInfinity, 1e30f, -1e30f}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, value));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(GraphPositionMs(stream), 1500.0f);
  }
  const double length_ms = 1000.0 * BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));
  EXPECT_TRUE(BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, 1e12f));
  EXPECT_NEAR(GraphPositionMs(stream), length_ms, 50.0);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(AddonEndToEnd, FreeingTheStreamReleasesThreadsAndDescriptors) {
  std::string clip = ChirpClip();
  auto open_play_free = [&] {
    HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
    ReadAudio(stream, 0.2);
    BASS_StreamFree(stream);
  };
  open_play_free();  // the first open loads what stays loaded (decoders, X extensions)
  int threads = vgtest::ThreadCount();
  int descriptors = vgtest::DescriptorCount();
  for (int i = 0; i < 3; ++i) open_play_free();
  EXPECT_EQ(vgtest::ThreadCount(), threads);
  EXPECT_EQ(vgtest::DescriptorCount(), descriptors);
}

// Reads until the stream ends: the frames read, with the error code of the read that ended it.
struct ReadToEnd {
  long frames = 0;
  int end_code = 0;
};

ReadToEnd ReadUntilEnded(HSTREAM stream) {
  ReadToEnd result;
  std::vector<float> buffer(4800 * 2);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD bytes = BASS_ChannelGetData(stream, buffer.data(), DWORD(buffer.size() * sizeof(float)));
    if (bytes == 0xFFFFFFFF) {
      result.end_code = BASS_ErrorGetCode();
      return result;
    }
    result.frames += long(bytes / (2 * sizeof(float)));
    if (bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.end_code = -1;  // never ended
  return result;
}

TEST_F(AddonEndToEnd, TheStreamEndsAfterTheLastSampleAndASeekPlaysAgain) {
  std::string clip = vgtest::MakeMedia("e2e-ending.mp4",
                                       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1.5 "
                                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 "
                                       "-c:v libx264 -c:a aac -shortest");
  HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);

  ReadToEnd whole = ReadUntilEnded(stream);
  EXPECT_EQ(whole.end_code, BASS_ERROR_ENDED);
  // Every sample of the file, within one AAC frame.
  EXPECT_NEAR(whole.frames, vgtest::ProbeDurationSeconds(clip) * kRate, 1024);
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
  float sample[2];
  EXPECT_EQ(BASS_ChannelGetData(stream, sample, sizeof sample), 0xFFFFFFFFu);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);

  struct Seek {
    const char* how;
    std::function<bool()> seek;
  };
  const Seek seeks[] = {
      {"BASS_ChannelSetPosition",
       [&] { return BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 1.0), BASS_POS_BYTE) != 0; }},
      {"ATTRIB_POSITION", [&] { return BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, 1000.0f) != 0; }},
  };
  for (const Seek& again : seeks) {
    SCOPED_TRACE(again.how);
    ASSERT_TRUE(again.seek());
    EXPECT_NE(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    ReadToEnd rest = ReadUntilEnded(stream);
    EXPECT_EQ(rest.end_code, BASS_ERROR_ENDED);
    EXPECT_NEAR(rest.frames, (vgtest::ProbeDurationSeconds(clip) - 1.0) * kRate, 1024);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
  }
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST(AddonModule, ExportsOnlyBASSplugin) {
  std::string symbols;
  ASSERT_EQ(vgtest::RunCommand("nm -D --defined-only " + vgtest::BinDir() + "/libvidgraph.so", &symbols), 0);
  std::istringstream lines(symbols);
  std::vector<std::string> ours;
  for (std::string address, type, name; lines >> address >> type >> name;)
    if (type != "A") ours.push_back(name);  // absolute symbols are the linker's section marks
  EXPECT_EQ(ours, std::vector<std::string>{"BASSplugin"});
}

}  // namespace

namespace {

TEST(AddonModule, UnloadingWithdrawsTheVideoWindowOption) {
  BASS_Init(0, 44100, 0, 0, nullptr);
  HPLUGIN plugin = BASS_PluginLoad((vgtest::BinDir() + "/libvidgraph.so").c_str(), 0);
  ASSERT_NE(plugin, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(BASS_SetConfig(CONFIG_VIDEOWINDOW, 42));
  EXPECT_EQ(BASS_GetConfig(CONFIG_VIDEOWINDOW), 42u);
  ASSERT_TRUE(BASS_PluginFree(plugin));
  EXPECT_FALSE(BASS_SetConfig(CONFIG_VIDEOWINDOW, 43));
  BASS_Free();
}

}  // namespace
