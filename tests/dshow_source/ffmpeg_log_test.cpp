// FFmpeg's messages never reach the host's stderr unless VIDGRAPH_LOG asks for them: they go to the
// debug output, naming the file they concern.
#include "ffmpeg_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "collecting_target.h"
#include "debug_recorder.h"
#include "fixtures.h"
#include "media_file.h"
#include "source_engine.h"
#include "utf_text.h"

namespace {

namespace fs = std::filesystem;
using dshow::source::MediaFile;
using dshow::source::SourceEngine;

// A copy of fixture `whole`, named `name` plus this process's id and `extension`, with its bytes
// changed by `damage`; "" when the fixture could not be made.
std::string DamagedCopy(const std::string& whole, const std::string& name, const std::string& extension,
                        const std::function<void(std::string&)>& damage) {
  if (whole.empty()) return "";
  const std::string damaged = vgtest::FixtureDir() + "/" + name + std::to_string(getpid()) + extension;
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  damage(bytes);
  std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return damaged;
}

// An MP4 cut short: its index (the moov atom) is written last, so what is left has none and
// FFmpeg's demuxer complains about it.
std::string DamagedMp4() {
  const std::string whole = vgtest::MakeMedia("log-whole.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -movflags -faststart");
  return DamagedCopy(whole, "log-damaged-", ".mp4", [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
}

// An H.264 clip whose middle is overwritten with noise: the container holds, the pictures there do
// not decode, and the decoder (on libavcodec's own worker threads) complains while the file plays.
std::string ClipWithDamagedPictures() {
  const std::string whole = vgtest::MakeMedia("log-pictures.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 -g 25 -pix_fmt yuv420p");
  return DamagedCopy(whole, "log-bad-pictures-", ".mkv", [](std::string& bytes) {
    uint32_t noise = 12345;
    for (size_t i = bytes.size() / 3; i < bytes.size() / 2; i += 7) {
      noise = noise * 1103515245 + 12345;
      bytes[i] = static_cast<char>(noise >> 16);
    }
  });
}

// Opens the damaged file in this process. Run alone, in a process of its own, by the tests below,
// which look at everything that process writes to stderr.
TEST(FfmpegLog, DISABLED_OpenDamagedFile) {
  const std::string damaged = DamagedMp4();
  ASSERT_FALSE(damaged.empty());
  std::unique_ptr<MediaFile> file;
  EXPECT_EQ(MediaFile::Open(damaged, &file), VFW_E_UNKNOWN_FILE_TYPE);
  fs::remove(damaged);
}

// stderr of a process of this program that only opens the damaged file, with `environment` set.
std::string StderrOfOpeningDamagedFile(const std::string& environment) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::string errors = vgtest::FixtureDir() + "/log-stderr-" + std::to_string(getpid()) + ".txt";
  // In a group of its own: RunCommand sends the command's stderr to its stdout, after this one.
  const int status = vgtest::RunCommand("(env -u VIDGRAPH_LOG " + environment + " '" + program +
                                        "' --gtest_also_run_disabled_tests --gtest_filter=FfmpegLog.DISABLED_OpenDamagedFile"
                                        " >/dev/null 2>'" + errors + "')");
  EXPECT_EQ(status, 0) << "the opening process failed";
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(errors);
  return text.str();
}

TEST(FfmpegLog, DamagedFileWritesNothingToStderr) {
  EXPECT_EQ(StderrOfOpeningDamagedFile(""), "");
  EXPECT_EQ(StderrOfOpeningDamagedFile("VIDGRAPH_LOG=loud"), "") << "an unknown level asks for nothing";
}

TEST(FfmpegLog, VidgraphLogSendsTheMessagesToStderr) {
  for (const char* level : {"warning", "info", "debug"}) {
    const std::string errors = StderrOfOpeningDamagedFile(std::string("VIDGRAPH_LOG=") + level);
    EXPECT_NE(errors.find("moov atom not found"), std::string::npos) << level << ": " << errors;
    EXPECT_NE(errors.find("log-damaged-"), std::string::npos) << level << ": no file name in " << errors;
  }
}

TEST(FfmpegLog, DebugOutputListenerHearsTheMessageWithItsFile) {
  const std::string damaged = DamagedMp4();
  ASSERT_FALSE(damaged.empty());
  vgtest::DebugRecorder recorder;
  std::unique_ptr<MediaFile> file;
  EXPECT_EQ(MediaFile::Open(damaged, &file), VFW_E_UNKNOWN_FILE_TYPE);
  bool heard = false;
  for (const std::u16string& wide : recorder.Texts()) {
    const std::string text = vgtext::Utf16ToUtf8(wide);
    if (text.find("moov atom not found") == std::string::npos) continue;
    heard = true;
    EXPECT_EQ(text.rfind("FFmpeg: " + damaged + ": ", 0), 0u) << text;
  }
  EXPECT_TRUE(heard) << "no FFmpeg message reached the debug output";
  fs::remove(damaged);
}

TEST(FfmpegLog, DecoderMessagesNameTheFileTheyConcern) {
  const std::string damaged = ClipWithDamagedPictures();
  ASSERT_FALSE(damaged.empty());
  vgtest::DebugRecorder recorder;
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(damaged, &engine), S_OK);
  std::vector<std::unique_ptr<vgtest::CollectingTarget>> targets;
  std::vector<dshow::source::StreamTarget*> raw;
  for (size_t i = 0; i < engine->streams().size(); ++i) {
    targets.push_back(std::make_unique<vgtest::CollectingTarget>());
    raw.push_back(targets.back().get());
  }
  engine->Start(raw);
  for (auto& target : targets) EXPECT_TRUE(target->WaitForEnd(60000));
  engine->Stop();
  engine.reset();

  int decoder_messages = 0;
  for (const std::u16string& wide : recorder.Texts()) {
    const std::string text = vgtext::Utf16ToUtf8(wide);
    if (text.find("[h264 @") == std::string::npos) continue;
    ++decoder_messages;
    EXPECT_EQ(text.rfind("FFmpeg: " + damaged + ": ", 0), 0u) << text;
  }
  EXPECT_GT(decoder_messages, 0) << "the damaged pictures raised no decoder message";
  fs::remove(damaged);
}

}  // namespace
