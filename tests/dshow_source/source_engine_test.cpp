// The FFmpeg side of the file source, driven directly: streams and formats found in each fixture,
// decoded audio against the ffmpeg command line, pictures and time stamps, exact seeking, format
// changes in the stream, and bad files.
#include "source_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "collecting_target.h"
#include "fixtures.h"
#include "source_fixtures.h"

namespace {

using dshow::source::SourceEngine;
using vgtest::CollectingTarget;
using vgtest::SourceFixture;

constexpr int kTimeoutMs = 60000;
constexpr REFERENCE_TIME kSeekTarget = 15'000'000;  // 1.5 s

struct PlayResult {
  std::vector<std::unique_ptr<CollectingTarget>> targets;  // one per engine stream
};

// Plays the engine from its current position to the end with a target on every stream.
PlayResult PlayToEnd(SourceEngine& engine) {
  PlayResult run;
  std::vector<dshow::source::StreamTarget*> raw;
  for (size_t i = 0; i < engine.streams().size(); ++i) {
    run.targets.push_back(std::make_unique<CollectingTarget>());
    raw.push_back(run.targets.back().get());
  }
  engine.Start(raw);
  for (auto& target : run.targets) EXPECT_TRUE(target->WaitForEnd(kTimeoutMs));
  engine.Stop();
  return run;
}

std::unique_ptr<SourceEngine> LoadOrFail(const std::string& path) {
  std::unique_ptr<SourceEngine> engine;
  HRESULT hr = SourceEngine::Load(path, &engine);
  EXPECT_EQ(hr, S_OK) << path;
  return engine;
}

// The lag (in sample frames, within +-max_lag) at which `after` best matches `before` from frame
// `offset` on, comparing `after` from frame `settle` for 4000 frames; and the largest difference there.
std::pair<long, float> BestFrameLag(const std::vector<float>& before, const std::vector<float>& after, int channels,
                                    long offset, long settle, long max_lag) {
  std::pair<long, float> best{0, 1e9f};
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    float worst = 0;
    for (long f = settle; f < settle + 4000; ++f) {
      long b = offset + lag + f;
      if (b < 0 || static_cast<size_t>((b + 1) * channels) > before.size() ||
          static_cast<size_t>((f + 1) * channels) > after.size())
        continue;
      for (int c = 0; c < channels; ++c)
        worst = std::max(worst, std::fabs(before[b * channels + c] - after[f * channels + c]));
    }
    if (worst < best.second) best = {lag, worst};
  }
  return best;
}

class SourceEngineFixtureTest : public testing::TestWithParam<SourceFixture> {};

TEST_P(SourceEngineFixtureTest, FindsStreamsFormatsAndDuration) {
  const SourceFixture& fixture = GetParam();
  std::string path = vgtest::MakeSourceFixture(fixture);
  auto engine = LoadOrFail(path);
  ASSERT_TRUE(engine);
  size_t audio = 0, video = 0;
  for (const auto& stream : engine->streams()) {
    if (stream.audio) {
      ASSERT_LT(audio, fixture.audio.size());
      const auto& want = fixture.audio[audio++];
      EXPECT_EQ(stream.audio->format().rate, want.rate);
      EXPECT_EQ(stream.audio->format().channels, want.channels);
      EXPECT_EQ(stream.audio->format().bits, want.bits);
      EXPECT_EQ(stream.audio->format().is_float, want.is_float);
    } else {
      ASSERT_LT(video, fixture.video.size());
      EXPECT_EQ(stream.video->format().width, fixture.video[video].width);
      EXPECT_EQ(stream.video->format().height, fixture.video[video++].height);
    }
  }
  EXPECT_EQ(audio, fixture.audio.size());
  EXPECT_EQ(video, fixture.video.size());
  // Within one frame (40 ms at 25 fps) of what ffprobe says.
  EXPECT_NEAR(engine->Duration() / 1e7, vgtest::ProbeDurationSeconds(path), 0.04);
}

TEST_P(SourceEngineFixtureTest, DecodesAudioAsTheCommandLineDoesAndEndsEveryStream) {
  const SourceFixture& fixture = GetParam();
  std::string path = vgtest::MakeSourceFixture(fixture);
  auto engine = LoadOrFail(path);
  ASSERT_TRUE(engine);
  PlayResult run = PlayToEnd(*engine);
  int audio_index = 0;
  for (size_t i = 0; i < engine->streams().size(); ++i) {
    const CollectingTarget& target = *run.targets[i];
    EXPECT_EQ(target.end_count, 1);
    ASSERT_EQ(target.segment_starts.size(), 1u);
    EXPECT_EQ(target.segment_starts[0], 0);
    if (engine->streams()[i].audio) {
      std::vector<float> reference = vgtest::ReferenceAudio(path, audio_index++);
      ASSERT_FALSE(reference.empty());
      ASSERT_EQ(target.samples.size(), reference.size()) << "stream " << i;
      float worst = 0;
      for (size_t s = 0; s < reference.size(); ++s) worst = std::max(worst, std::fabs(reference[s] - target.samples[s]));
      EXPECT_EQ(worst, 0.0f) << "stream " << i;
      ASSERT_FALSE(target.blocks.empty());
      EXPECT_LT(std::llabs(target.blocks[0].start), 10 * kUnitsPerMillisecond);
    } else {
      // 3 s of pictures at 25 or 30 per second, in time order.
      EXPECT_GE(target.frames.size(), 74u);
      EXPECT_LE(target.frames.size(), 91u);
      for (size_t f = 1; f < target.frames.size(); ++f)
        EXPECT_GT(target.frames[f].start, target.frames[f - 1].start);
    }
  }
}

// After a seek to `target`, `sought` must hold what `whole` (a play from the start) holds from the
// target on: each audio stream from its first sample, each video stream from the picture that
// covers the target.
void ExpectLandedOnTarget(const SourceEngine& engine, const PlayResult& whole, const PlayResult& sought,
                          REFERENCE_TIME target = kSeekTarget) {
  for (size_t i = 0; i < engine.streams().size(); ++i) {
    const CollectingTarget& after = *sought.targets[i];
    ASSERT_EQ(after.segment_starts, std::vector<REFERENCE_TIME>{target});
    EXPECT_EQ(after.end_count, 1);
    if (engine.streams()[i].audio) {
      ASSERT_FALSE(after.blocks.empty());
      const int rate = after.blocks[0].format.rate;
      const int channels = after.blocks[0].format.channels;
      // Within half a sample of the target (and one unit of rounding).
      EXPECT_LE(std::llabs(after.blocks[0].start), kUnitsPerSecond / (2 * rate) + 1) << "stream " << i;
      // Same samples as the uninterrupted decode from the target on, from the first one: decoders
      // start from a pre-roll before the target, and frames are placed on exact sample positions
      // also where the container stamps in milliseconds.
      const CollectingTarget& before = *whole.targets[i];
      const bool exact = !after.blocks[0].format.is_float;
      const long offset = std::lround((target - before.blocks[0].start) * rate / 1e7);
      const auto [lag, worst] = BestFrameLag(before.samples, after.samples, channels, offset, 0, rate / 1000 + 8);
      EXPECT_EQ(lag, 0) << "stream " << i;
      EXPECT_LE(worst, exact ? 0.0f : 1e-4f) << "stream " << i;
    } else {
      ASSERT_FALSE(after.frames.empty());
      const auto& first = after.frames[0];
      EXPECT_LE(first.start, 0);
      EXPECT_GT(first.stop, 0);
      const CollectingTarget& before = *whole.targets[i];
      auto covering = std::find_if(before.frames.begin(), before.frames.end(), [target](const auto& frame) {
        return frame.start <= target && target < frame.stop;
      });
      ASSERT_NE(covering, before.frames.end());
      EXPECT_TRUE(first.pixels == covering->pixels) << "stream " << i;
    }
  }
}

TEST_P(SourceEngineFixtureTest, SeekStartsAudioWithinOneSampleAndVideoAtTheCoveringPicture) {
  std::string path = vgtest::MakeSourceFixture(GetParam());
  auto engine = LoadOrFail(path);
  ASSERT_TRUE(engine);
  PlayResult whole = PlayToEnd(*engine);
  ASSERT_EQ(engine->Seek(kSeekTarget), S_OK);
  EXPECT_EQ(engine->SegmentStart(), kSeekTarget);
  PlayResult sought = PlayToEnd(*engine);
  ExpectLandedOnTarget(*engine, whole, sought);
}

// A host may seek a file it has not played yet: the seek must find the packets of every stream
// (a container without an index seeks by reading them) and land as a seek after playing does.
TEST_P(SourceEngineFixtureTest, SeekBeforeTheFirstStartLandsOnTheTarget) {
  std::string path = vgtest::MakeSourceFixture(GetParam());
  auto fresh = LoadOrFail(path);
  auto played = LoadOrFail(path);
  ASSERT_TRUE(fresh && played);
  ASSERT_EQ(fresh->Seek(kSeekTarget), S_OK);
  PlayResult sought = PlayToEnd(*fresh);
  PlayResult whole = PlayToEnd(*played);
  ExpectLandedOnTarget(*fresh, whole, sought);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourceEngineFixtureTest, testing::ValuesIn(vgtest::SourceFixtures()),
                         [](const testing::TestParamInfo<SourceFixture>& param) {
                           std::string name = param.param.file;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// With B-frames a key frame is decoded before the pictures shown ahead of it: a target just before
// it is covered by a picture of the group before, which the seek must still decode.
TEST(SourceEngineTest, SeekJustBeforeAKeyFrameShowsThePictureOfTheGroupBefore) {
  const vgtest::SourceFixture fixture{
      "src_h264_bframes.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=30 -t 3 -c:v libx264 -preset veryfast -bf 3 -g 30 -pix_fmt yuv420p",
      {{320, 240}},
      {}};
  const std::string path = vgtest::MakeSourceFixture(fixture);
  auto engine = LoadOrFail(path);
  ASSERT_TRUE(engine);
  PlayResult whole = PlayToEnd(*engine);
  for (REFERENCE_TIME target : {19'500'000, 19'800'000}) {  // one and two pictures before the key at 2 s
    SCOPED_TRACE(target);
    ASSERT_EQ(engine->Seek(target), S_OK);
    ExpectLandedOnTarget(*engine, whole, PlayToEnd(*engine), target);
  }
}

TEST(SourceEngineTest, RepeatedSeeksEndInAConsistentState) {
  auto engine = LoadOrFail(vgtest::MakeSourceFixture(vgtest::SourceFixtures()[0]));
  ASSERT_TRUE(engine);
  std::mt19937 random(5);
  CollectingTarget video, audio;
  for (int i = 0; i < 40; ++i) {
    engine->Start({&video, &audio});
    video.WaitForSamples(1 + i % 3, kTimeoutMs);
    engine->Stop();
    ASSERT_EQ(engine->Seek(std::uniform_int_distribution<REFERENCE_TIME>(0, 30'000'000)(random)), S_OK);
  }
  ASSERT_EQ(engine->Seek(20'000'000), S_OK);
  PlayResult run = PlayToEnd(*engine);
  EXPECT_EQ(run.targets[0]->segment_starts, std::vector<REFERENCE_TIME>{20'000'000});
  ASSERT_FALSE(run.targets[1]->blocks.empty());
  EXPECT_LE(std::llabs(run.targets[1]->blocks[0].start), kUnitsPerSecond / (2 * 44100) + 1);
  EXPECT_EQ(engine->QueuedBytes(), 0u);
}

TEST(SourceEngineTest, StreamWithoutTargetIsNotRead) {
  auto engine = LoadOrFail(vgtest::MakeSourceFixture(vgtest::SourceFixtures()[0]));
  ASSERT_TRUE(engine);
  CollectingTarget audio;
  engine->Start({nullptr, &audio});
  EXPECT_TRUE(audio.WaitForEnd(kTimeoutMs));
  engine->Stop();
  EXPECT_EQ(audio.end_count, 1);
  EXPECT_GT(audio.samples.size(), 2u * 44100 * 2);
}

TEST(SourceEngineTest, SampleRateAndChannelChangeMidStreamReachTheTarget) {
  auto engine = LoadOrFail(vgtest::MakeFormatChangeFixture());
  ASSERT_TRUE(engine);
  PlayResult run = PlayToEnd(*engine);
  const auto& blocks = run.targets[0]->blocks;
  std::vector<std::pair<int, int>> formats;  // (rate, channels) each time it changes
  for (const auto& block : blocks)
    if (formats.empty() || formats.back() != std::pair(block.format.rate, block.format.channels))
      formats.emplace_back(block.format.rate, block.format.channels);
  EXPECT_EQ(formats, (std::vector<std::pair<int, int>>{{44100, 1}, {22050, 2}}));
  EXPECT_EQ(run.targets[0]->end_count, 1);
}

TEST(SourceEngineTest, NamesWithSpacesAndNonAsciiOpenAndProtocolsAreFileNames) {
  std::string original = vgtest::MakeSourceFixture(vgtest::SourceFixtures()[0]);
  auto folder = std::filesystem::path(vgtest::FixtureDir());
  auto odd = folder / "a name with spaces \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.mp4";
  auto looks_like_protocol = folder / "concat:copy.mp4";
  std::filesystem::copy_file(original, odd, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(original, looks_like_protocol, std::filesystem::copy_options::overwrite_existing);
  std::unique_ptr<SourceEngine> engine;
  EXPECT_EQ(SourceEngine::Load(odd, &engine), S_OK);
  EXPECT_EQ(SourceEngine::Load(looks_like_protocol, &engine), S_OK);
  for (std::string name : std::vector<std::string>{"concat:" + original + "|" + original, "subfile:,,start,0,end,0,:" + original,
                           "file:" + original, "http://127.0.0.1:1/x.mp4"}) {
    EXPECT_EQ(SourceEngine::Load(name, &engine), VFW_E_NOT_FOUND_FILE) << name;
    EXPECT_FALSE(engine);
  }
}

// ---- Bad input ----------------------------------------------------------------------------------

std::string WriteFile(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::path(vgtest::FixtureDir()) / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BadInput {
  const char* name;
  std::function<std::string()> make;
  HRESULT load_result;  // S_OK: loads, then must play to a clean end
};
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class SourceEngineBadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(SourceEngineBadInputTest, FailsOrEndsCleanly) {
  std::string path = GetParam().make();
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(path, &engine), GetParam().load_result);
  if (FAILED(GetParam().load_result)) {
    EXPECT_FALSE(engine);
    return;
  }
  PlayResult run = PlayToEnd(*engine);
  for (auto& target : run.targets) EXPECT_EQ(target->end_count, 1);
}

std::string Mkv() { return vgtest::MakeSourceFixture(vgtest::SourceFixtures()[1]); }
std::string Mp4() { return vgtest::MakeSourceFixture(vgtest::SourceFixtures()[0]); }

INSTANTIATE_TEST_SUITE_P(
    Table, SourceEngineBadInputTest,
    testing::Values(
        BadInput{"missing", [] { return vgtest::FixtureDir() + "/no such file.mp4"; }, VFW_E_NOT_FOUND_FILE},
        BadInput{"directory", [] { return vgtest::FixtureDir(); }, VFW_E_UNKNOWN_FILE_TYPE},
        BadInput{"zero_bytes", [] { return WriteFile("bad_empty.mp4", ""); }, VFW_E_UNKNOWN_FILE_TYPE},
        BadInput{"text_named_mp4",
                 [] { return WriteFile("bad_text.mp4", "This is not a film.\nJust some text.\n"); },
                 VFW_E_UNKNOWN_FILE_TYPE},
        BadInput{"picture_too_large",
                 [] {
                   return WriteFile("bad_huge.y4m", "YUV4MPEG2 W20000 H20000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" +
                                                        std::string(4096, '\x80'));
                 },
                 VFW_E_UNKNOWN_FILE_TYPE},
        BadInput{"mp4_cut_before_its_index",
                 [] {
                   std::string bytes = ReadFile(Mp4());
                   return WriteFile("bad_cut.mp4", bytes.substr(0, bytes.size() / 2));
                 },
                 VFW_E_UNKNOWN_FILE_TYPE},
        BadInput{"mkv_cut_in_half",
                 [] {
                   std::string bytes = ReadFile(Mkv());
                   return WriteFile("bad_cut.mkv", bytes.substr(0, bytes.size() / 2));
                 },
                 S_OK},
        BadInput{"mkv_with_garbage_in_the_middle",
                 [] {
                   std::string bytes = ReadFile(Mkv());
                   std::mt19937 random(7);
                   for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 20000 && i < bytes.size(); ++i)
                     bytes[i] = static_cast<char>(random());
                   return WriteFile("bad_garbage.mkv", bytes);
                 },
                 S_OK}),
    [](const testing::TestParamInfo<BadInput>& param) { return std::string(param.param.name); });

TEST(SourceEngineTest, FileRemovedOrCutWhilePlayingEndsCleanly) {
  std::string bytes = ReadFile(Mkv());
  for (bool cut : {false, true}) {
    std::string path = WriteFile(cut ? "vanishing_cut.mkv" : "vanishing.mkv", bytes);
    auto engine = LoadOrFail(path);
    ASSERT_TRUE(engine);
    CollectingTarget video, opus, ac3;
    engine->Start({&video, &opus, &ac3});
    video.WaitForSamples(2, kTimeoutMs);
    if (cut) ASSERT_EQ(truncate(path.c_str(), bytes.size() / 4), 0);
    else std::filesystem::remove(path);
    for (CollectingTarget* target : {&video, &opus, &ac3}) EXPECT_TRUE(target->WaitForEnd(kTimeoutMs));
    engine->Stop();
  }
}

}  // namespace
