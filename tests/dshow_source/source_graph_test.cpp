// The file source in a real filter graph: RenderFile finds it through the registry and connects
// its decoded streams to test renderers already in the graph; the types they receive, the audio
// against the ffmpeg command line, picture sizes, duration, seeking through the graph while
// paused and running, format changes in band, and the results RenderFile gives for bad names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>
#include <random>
#include <thread>

#include "debug_recorder.h"
#include "filter_registry.h"
#include "fixtures.h"
#include "source_fixtures.h"
#include "test_renderer.h"
#include "tone_analysis.h"
#include "utf_text.h"

namespace {

using vgtest::SourceFixture;
using vgtest::TestRenderer;

// Runs media files through a complete filter graph and judges what comes out at the test
// renderers. TestGraph puts the renderers into the graph first, so that RenderFile can connect
// decoded streams to them. The playing tests then run the graph, wait for samples or the end of
// the streams, and read back what the renderers recorded. Expected values come from the fixture
// table, the ffmpeg command line, or an earlier run without seeking. The seek tests share
// ExpectSegmentStartsAtTarget, which looks at the oldest recorded sample, so samples from before
// the seek must be gone when it is called.
constexpr int kTimeoutMs = 60000;

// Copies just the fixed head of the format block, so the extra bytes of an extensible format are
// left out. A block shorter than WAVEFORMATEX gives a zeroed struct, which fails the caller's
// comparisons instead of reading past the block.
WAVEFORMATEX WaveOf(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX wave{};
  if (type.cbFormat >= sizeof wave) std::memcpy(&wave, type.pbFormat, sizeof wave);
  return wave;
}

// The bitmap header sits at a different offset in the two video format blocks, so formattype must
// pick the cast. The result points into the format block of `type` and must not outlive it; other
// formats give null.
const BITMAPINFOHEADER* PictureOf(const AM_MEDIA_TYPE& type) {
  if (type.formattype == FORMAT_VideoInfo) return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  if (type.formattype == FORMAT_VideoInfo2) return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  return nullptr;
}

// A graph with test renderers in it, before the file is rendered.
struct TestGraph {
  // The three pointers are interfaces of the same graph object. `control` and `seeking` stay null
  // when the graph could not be created.
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  // Plain pointers: the graph's own reference to each added filter keeps the renderers alive, so
  // they may be used as long as the graph exists.
  std::vector<TestRenderer*> audio;
  std::vector<TestRenderer*> video;

  // A constructor cannot use ASSERT, which returns from the function. A failed creation is
  // therefore recorded with EXPECT and leaves `builder` null, and a test can check `builder`
  // before it calls Render, which dereferences it.
  TestGraph(int audio_renderers, int video_renderers, TestRenderer::Pace pace,
            TestRenderer::Accepts video_accepts = TestRenderer::Accepts::kVideo) {
    // COM must be initialised on this thread before CoCreateInstance below can succeed.
    CoInitialize(nullptr);
    // The file source registers itself when libdshow loads (this call also keeps the library
    // linked in: the graph is reached only through COM).
    EXPECT_FALSE(dshow::Sources().empty());
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.PutVoid());
    EXPECT_EQ(hr, S_OK);
    if (!builder) return;
    control = builder.As<IMediaControl>();
    seeking = builder.As<IMediaSeeking>();
    for (int i = 0; i < audio_renderers; ++i) Add(TestRenderer::Accepts::kAudio, pace, &audio, u"audio " + Number(i));
    for (int i = 0; i < video_renderers; ++i) Add(video_accepts, pace, &video, u"video " + Number(i));
  }
  // Stops the graph before its references are released, also when an ASSERT leaves a test early
  // with the graph still running. `control` is null if the graph was never created.
  ~TestGraph() {
    if (control) control->Stop();
  }

  // `path` is UTF-8 while RenderFile takes UTF-16. The converted temporary lives until the call
  // has returned.
  HRESULT Render(const std::string& path) { return builder->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr); }

  std::vector<TestRenderer*> All() const {
    std::vector<TestRenderer*> all = audio;
    all.insert(all.end(), video.begin(), video.end());
    return all;
  }
  // A renderer that RenderFile left unconnected receives no end of stream, so waiting for it would
  // use up the whole timeout. The waits go through this list instead of All().
  std::vector<TestRenderer*> Connected() const {
    std::vector<TestRenderer*> connected;
    for (TestRenderer* renderer : All())
      if (renderer->InputPin()->IsConnected()) connected.push_back(renderer);
    return connected;
  }

  // The timeout applies to each renderer in turn, so two renderers can take up to twice
  // `timeout_ms`. With nothing connected the result is true at once.
  bool WaitForEnds(int timeout_ms) {
    for (TestRenderer* renderer : Connected())
      if (!renderer->WaitForEnd(timeout_ms)) return false;
    return true;
  }

  // GetState waits up to five seconds for a pending state change to finish. The start value -1 is
  // no valid state, so a call that writes nothing cannot pass for State_Stopped, which is 0.
  OAFilterState State() {
    OAFilterState state = -1;
    control->GetState(5000, &state);
    return state;
  }

 private:
  // Makes a single digit, so `i` must stay between 0 and 9.
  static std::u16string Number(int i) { return std::u16string(1, static_cast<char16_t>(u'0' + i)); }
  // The local reference to the filter goes away on return and the graph's reference takes over.
  // Appending in call order makes audio[0] the filter named "audio 0".
  void Add(TestRenderer::Accepts accepts, TestRenderer::Pace pace, std::vector<TestRenderer*>* into,
           const std::u16string& name) {
    TestRenderer* raw = nullptr;
    ComPtr<IBaseFilter> filter = TestRenderer::Make(accepts, pace, &raw);
    EXPECT_EQ(builder->AddFilter(filter.get(), name.c_str()), S_OK);
    into->push_back(raw);
  }
};

class SourceGraphFixtureTest : public testing::TestWithParam<SourceFixture> {};

// The graph gets exactly as many renderers of each kind as the file has streams. S_OK from Render
// therefore means that no stream was left over, as that would give VFW_S_PARTIAL_RENDER.
TEST_P(SourceGraphFixtureTest, RenderFileConnectsEveryStreamAndDecodesAsTheCommandLine) {
  const SourceFixture& fixture = GetParam();
  const std::string path = vgtest::MakeSourceFixture(fixture);
  TestGraph graph(static_cast<int>(fixture.audio.size()), static_cast<int>(fixture.video.size()),
                  TestRenderer::Pace::kAtOnce);
  ASSERT_TRUE(graph.builder);
  ASSERT_EQ(graph.Render(path), S_OK);

  for (TestRenderer* renderer : graph.video) {
    ASSERT_TRUE(renderer->InputPin()->IsConnected());
    const TBCMediaType& type = renderer->InputPin()->CurrentMediaType();
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_I420);
    const BITMAPINFOHEADER* picture = PictureOf(type);
    ASSERT_NE(picture, nullptr);
    // The size is compared with the fixture's first video entry for each video renderer, so a
    // fixture with several videos needs them to be of one size.
    EXPECT_EQ(picture->biWidth, fixture.video[0].width);
    EXPECT_EQ(picture->biHeight, fixture.video[0].height);
  }
  std::vector<int> reference_index;  // audio renderer -> audio stream of the file
  for (TestRenderer* renderer : graph.audio) {
    ASSERT_TRUE(renderer->InputPin()->IsConnected());
    const TBCMediaType& type = renderer->InputPin()->CurrentMediaType();
    const WAVEFORMATEX wave = WaveOf(type);
    // Which audio stream lands on which renderer is not assumed: the stream is recognised by its
    // format. This needs the audio streams of one fixture to differ in rate, channels, bits or
    // sample type; of two equal entries the later one would win.
    int found = -1;
    for (size_t i = 0; i < fixture.audio.size(); ++i) {
      const auto& want = fixture.audio[i];
      if (want.rate == static_cast<int>(wave.nSamplesPerSec) && want.channels == wave.nChannels &&
          want.bits == wave.wBitsPerSample &&
          type.subtype == (want.is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM))
        found = static_cast<int>(i);
    }
    EXPECT_GE(found, 0) << "rate " << wave.nSamplesPerSec << " channels " << wave.nChannels << " bits "
                        << wave.wBitsPerSample;
    // Checks that the derived fields agree with the basic ones. For 16-bit stereo at 44100 Hz, a
    // block is 2 * 16 / 8 = 4 bytes and a second is 44100 * 4 = 176400 bytes.
    EXPECT_EQ(wave.nBlockAlign, wave.nChannels * wave.wBitsPerSample / 8);
    EXPECT_EQ(wave.nAvgBytesPerSec, wave.nSamplesPerSec * wave.nBlockAlign);
    // Pushed even when nothing matched, so that the index stays in step with graph.audio; the
    // comparison below skips the -1.
    reference_index.push_back(found);
  }

  LONGLONG duration = 0;
  ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
  // Durations are in units of 100 ns, so dividing by 1e7 gives seconds. The tolerance is as long
  // as one picture at 25 pictures a second.
  EXPECT_NEAR(duration / 1e7, vgtest::ProbeDurationSeconds(path), 0.04);

  // Run may return S_FALSE while the change of state is still under way, so any result that is not
  // negative is accepted.
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  for (size_t r = 0; r < graph.audio.size(); ++r) {
    if (reference_index[r] < 0) continue;
    std::vector<float> reference = vgtest::ReferenceAudio(path, reference_index[r]);
    std::vector<float> rendered = graph.audio[r]->Audio();
    // The lengths are compared first, so that lost or extra samples show up as two sizes instead
    // of a bare mismatch.
    ASSERT_EQ(rendered.size(), reference.size());
    // The samples must be equal exactly, without a tolerance. EXPECT_TRUE on the comparison keeps
    // the sample values out of the failure message.
    EXPECT_TRUE(rendered == reference) << "audio stream " << reference_index[r];
  }
  for (TestRenderer* renderer : graph.video) {
    auto samples = renderer->Samples();
    // Three seconds at 25 pictures a second are 75 pictures, so this leaves room for one fewer.
    EXPECT_GE(samples.size(), 74u);
    // I420 has a full luma plane and two chroma planes of a quarter of its size: 76800 + 19200 +
    // 19200 = 115200 bytes.
    for (const auto& sample : samples) EXPECT_EQ(sample.bytes, 320 * 240 * 3 / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourceGraphFixtureTest, testing::ValuesIn(vgtest::SourceFixtures()),
                         [](const testing::TestParamInfo<SourceFixture>& param) {
                           // Test names may hold only letters, digits and underscores, so the dot
                           // in a file name has to be replaced. File names that differ only in
                           // such characters would give the same test name, which googletest
                           // rejects.
                           std::string name = param.param.file;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A file with three audio tracks (440, 660 and 880 Hz, the default one marked as given), a
// subtitle track and an attachment: one audio renderer gets the default track (the first when none
// is marked), the debug output says which, and the other tracks hold nothing up.
struct AudioTrackChoice {
  const char* name;
  // Options for ffmpeg's output, spliced into the command just before the output format.
  const char* dispositions;
  // The tone tells which track played: 440 Hz is the first, 660 Hz the second and 880 Hz the
  // third.
  double frequency;
  // Part of a debug line, not the whole of it. It must be ASCII, because the test widens it to
  // UTF-16 one char at a time.
  const char* said;
};

class SourceGraphAudioTrackTest : public testing::TestWithParam<AudioTrackChoice> {};

TEST_P(SourceGraphAudioTrackTest, TheDefaultTrackPlaysAndTheDebugOutputSaysWhich) {
  const AudioTrackChoice& choice = GetParam();
  // The subtitle and the attachment are written as helper files beside the output and removed
  // afterwards, even when ffmpeg fails. The exit status is saved before `rm` runs, since the
  // status of `rm` would otherwise hide the failure.
  const std::string path = vgtest::MakeFile(
      choice.name,
      "printf '1\\n00:00:00,000 --> 00:00:01,500\\nHello\\n' > \"$out.srt\" && printf 'data' > \"$out.bin\" && "
      "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=2 "
      "-f lavfi -i sine=frequency=660:duration=2 -f lavfi -i sine=frequency=880:duration=2 -i \"$out.srt\" "
      "-map 0 -map 1 -map 2 -map 3 -attach \"$out.bin\" -metadata:s:t mimetype=application/octet-stream "
      "-c:a libvorbis -c:s srt -metadata:s:a:1 language=fra " + std::string(choice.dispositions) +
      " -f matroska \"$out\"; status=$?; rm -f \"$out.srt\" \"$out.bin\"; exit $status");
  ASSERT_FALSE(path.empty());
  // Created before the graph, so that it is already recording when the file is rendered and the
  // track is chosen.
  vgtest::DebugRecorder debug;
  TestGraph graph(1, 0, TestRenderer::Pace::kAtOnce);
  ASSERT_TRUE(graph.builder);
  ASSERT_EQ(graph.Render(path), VFW_S_PARTIAL_RENDER);  // the other audio tracks stay unconnected
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  const std::vector<float> audio = graph.audio[0]->Audio();
  // The sine source makes mono sound at 44100 Hz, so the number of samples divided by the rate is
  // the length in seconds. Two full seconds show that the unconnected tracks did not cut the
  // playing one short.
  EXPECT_NEAR(audio.size() / 44100.0, 2.0, 0.05);
  // The tones lie 220 Hz apart, so a tolerance of 2 Hz cannot confuse two tracks.
  EXPECT_NEAR(vgtest::ToneFrequency(audio, 44100), choice.frequency, 2.0);
  bool said = false;
  for (const std::u16string& text : debug.Texts())
    said |= text.find(std::u16string(choice.said, choice.said + std::strlen(choice.said))) != std::u16string::npos;
  EXPECT_TRUE(said) << "no debug line with \"" << choice.said << "\"";
}

// The first row marks the second track, the one tagged `fra`; the second row clears all three
// marks, which makes the first track play. The name function knows just these two rows, so a third
// would get the name NoneMarked again and needs a name of its own.
INSTANTIATE_TEST_SUITE_P(
    Choices, SourceGraphAudioTrackTest,
    testing::Values(
        AudioTrackChoice{"src_tracks_default_second.mkv",
                         "-disposition:a:0 0 -disposition:a:1 default -disposition:a:2 0", 660,
                         "audio track 2 of 3 (fra) plays, the file's default"},
        AudioTrackChoice{"src_tracks_no_default.mkv", "-disposition:a:0 0 -disposition:a:1 0 -disposition:a:2 0",
                         440, "audio track 1 of 3 plays, the first; the file marks no default"}),
    [](const testing::TestParamInfo<AudioTrackChoice>& row) { return row.index == 0 ? "DefaultMarked" : "NoneMarked"; });

// The renderer refuses the I420 type that the fixture test sees, so the connection has to settle
// on RGB32 and the pictures have to be converted.
TEST(SourceGraphTest, VideoBecomesRgb32WhenTheRendererTakesOnlyThat) {
  const std::string path = vgtest::MakeSourceFixture(vgtest::SourceFixtures()[6]);  // video only
  TestGraph graph(0, 1, TestRenderer::Pace::kAtOnce, TestRenderer::Accepts::kRgb32Video);
  ASSERT_EQ(graph.Render(path), S_OK);
  const TBCMediaType& type = graph.video[0]->InputPin()->CurrentMediaType();
  EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB32);
  const BITMAPINFOHEADER* picture = PictureOf(type);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->biBitCount, 32);
  EXPECT_EQ(picture->biHeight, 240);  // bottom-up rows
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  auto pictures = graph.video[0]->Pictures();
  ASSERT_FALSE(pictures.empty());
  ASSERT_EQ(pictures[0].size(), 320u * 240 * 4);
  // testsrc2's picture is not flat: a real conversion has many distinct colours.
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 4 <= pictures[0].size(); i += 4) {
    uint32_t pixel;
    // Copying the four bytes avoids reading a byte buffer through a uint32_t pointer, which the
    // aliasing rules forbid.
    std::memcpy(&pixel, &pictures[0][i], 4);
    colours.insert(pixel);
  }
  // The picture has 76800 pixels. A blank or single-colour result would yield a handful of values
  // at most, so 50 is a low bar that still catches it.
  EXPECT_GT(colours.size(), 50u);
}

struct RenderCase {
  const char* name;
  // A function, not a string, so that the fixture is made when the test runs and not while the
  // table is built during static initialisation.
  std::function<std::string()> path;
  int audio_renderers;
  int video_renderers;
  HRESULT expected;  // exact code, or E_FAIL for "any negative result"
};
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class SourceGraphRenderResultTest : public testing::TestWithParam<RenderCase> {};

TEST_P(SourceGraphRenderResultTest, GivesTheExpectedResult) {
  const RenderCase& c = GetParam();
  TestGraph graph(c.audio_renderers, c.video_renderers, TestRenderer::Pace::kAtOnce);
  HRESULT hr = graph.Render(c.path());
  // E_FAIL stands for any failure code here, so a row cannot ask for E_FAIL itself. Other values,
  // including the success code VFW_S_PARTIAL_RENDER, must match exactly.
  if (c.expected == E_FAIL) EXPECT_LT(hr, 0) << std::hex << hr;
  else EXPECT_EQ(hr, c.expected) << std::hex << hr;
}

// Entry 0 of the fixture list has one video and one audio stream. The tests that build
// TestGraph(1, 1, ...) on this file rely on that, so the entry must keep its place.
std::string Mp4() { return vgtest::MakeSourceFixture(vgtest::SourceFixtures()[0]); }
// The ofstream is a temporary that closes at the end of its statement, so the bytes are in the
// file before the path is returned. An existing file of that name is replaced.
std::string WriteBytes(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::path(vgtest::FixtureDir()) / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// One connected stream is enough for a partial success, while the audio-only fixture with just a
// video renderer connects nothing and must fail. The `concat:` and `subfile:` rows wrap a file
// that renders under its plain name, so their failure comes from the form of the name and not from
// the data.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceGraphRenderResultTest,
    testing::Values(
        RenderCase{"all_streams_connect", Mp4, 1, 1, S_OK},
        RenderCase{"video_left_unconnected", Mp4, 1, 0, VFW_S_PARTIAL_RENDER},
        RenderCase{"audio_left_unconnected", Mp4, 0, 1, VFW_S_PARTIAL_RENDER},
        RenderCase{"nothing_accepts_any_stream",
                   [] { return vgtest::MakeSourceFixture(vgtest::SourceFixtures()[5]); }, 0, 1, E_FAIL},
        RenderCase{"missing_file", [] { return vgtest::FixtureDir() + "/missing.mp4"; }, 1, 1, E_FAIL},
        RenderCase{"directory", [] { return vgtest::FixtureDir(); }, 1, 1, E_FAIL},
        RenderCase{"zero_bytes", [] { return WriteBytes("graph_empty.mp4", ""); }, 1, 1, E_FAIL},
        RenderCase{"text_named_mp4", [] { return WriteBytes("graph_text.mp4", "not a film\n"); }, 1, 1, E_FAIL},
        RenderCase{"concat_protocol", [] { return "concat:" + Mp4() + "|" + Mp4(); }, 1, 1, E_FAIL},
        RenderCase{"subfile_protocol", [] { return "subfile:,,start,0,end,0,:" + Mp4(); }, 1, 1, E_FAIL},
        RenderCase{"http_url", [] { return std::string("http://127.0.0.1:9/film.mp4"); }, 1, 1, E_FAIL},
        RenderCase{"name_with_spaces_and_non_ascii",
                   [] {
                     // The escapes are the UTF-8 bytes of non-ASCII characters. The last one takes
                     // four bytes and so becomes a surrogate pair in UTF-16, which tests the
                     // conversion in Render beyond single code units.
                     auto odd = std::filesystem::path(vgtest::FixtureDir()) / "graph film \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC.mp4";
                     // Without overwrite_existing the copy would throw when an earlier run has
                     // left the file behind.
                     std::filesystem::copy_file(Mp4(), odd, std::filesystem::copy_options::overwrite_existing);
                     return odd.string();
                   },
                   1, 1, S_OK}),
    [](const testing::TestParamInfo<RenderCase>& param) { return std::string(param.param.name); });

// ---- Seeking ------------------------------------------------------------------------------------

constexpr REFERENCE_TIME kTarget = 15'000'000;

// After a seek to kTarget: the first samples each renderer got start the new segment at 0.
void ExpectSegmentStartsAtTarget(TestGraph& graph, REFERENCE_TIME target) {
  // A failed ASSERT in this helper leaves just the helper; the calling test goes on.
  for (TestRenderer* renderer : graph.Connected()) {
    // Samples arrive on streaming threads, so front() below could be called on an empty list
    // without this wait.
    ASSERT_TRUE(renderer->WaitForSamples(1, kTimeoutMs));
    auto samples = renderer->Samples();
    const auto& first = samples.front();
    EXPECT_EQ(first.segment_start, target);
    EXPECT_TRUE(first.discontinuity);
    if (renderer == graph.audio[0]) {
      WAVEFORMATEX wave = WaveOf(renderer->InputPin()->CurrentMediaType());
      // Sound can start only on a whole sample, so its first time may miss the target by half a
      // sample, plus one unit for rounding. At 44100 Hz that is 10,000,000 / 88200 = 113, plus 1,
      // or 114 units of 100 ns.
      EXPECT_LE(std::llabs(first.start), kUnitsPerSecond / (2 * static_cast<REFERENCE_TIME>(wave.nSamplesPerSec)) + 1);
    } else {
      EXPECT_EQ(first.start, 0);  // the picture covering the target, shown from the segment's start
      EXPECT_GT(first.stop, 0);
    }
  }
}

TEST(SourceGraphSeekTest, SeekWhilePausedCuesTheTargetAndPlaysOn) {
  const std::string path = Mp4();
  // The picture that covers 1.5 s, from a run without seeking.
  std::vector<uint8_t> covering;
  {
    // The reference run has a scope of its own, so its graph is stopped and released before the
    // one under test is built.
    TestGraph whole(1, 1, TestRenderer::Pace::kAtOnce);
    ASSERT_EQ(whole.Render(path), S_OK);
    ASSERT_GE(whole.control->Run(), 0);
    ASSERT_TRUE(whole.WaitForEnds(kTimeoutMs));
    auto samples = whole.video[0]->Samples();
    auto pictures = whole.video[0]->Pictures();
    // Samples and pictures share an index. The interval includes its start but not its stop, so a
    // target on a boundary belongs to the later picture. At 25 pictures a second, picture 37 runs
    // from 14,800,000 to 15,200,000 and covers 15,000,000.
    for (size_t i = 0; i < samples.size(); ++i)
      if (samples[i].start <= kTarget && kTarget < samples[i].stop) covering = pictures[i];
    ASSERT_FALSE(covering.empty());
  }
  TestGraph graph(1, 1, TestRenderer::Pace::kClock);
  ASSERT_EQ(graph.Render(path), S_OK);
  // Pause may return before the renderers have their first sample; State() on the next line waits
  // for that.
  graph.control->Pause();
  EXPECT_EQ(graph.State(), State_Paused);
  // Drops what was cued from the start of the file, so that the first sample seen later belongs to
  // the seek.
  for (TestRenderer* renderer : graph.All()) renderer->ClearSamples();
  LONGLONG position = kTarget;
  ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(graph.State(), State_Paused);
  ASSERT_GE(graph.control->Run(), 0);
  ExpectSegmentStartsAtTarget(graph, kTarget);
  // Key frames are a second apart, so decoding has to begin before 1.5 s. The pictures leading up
  // to the target must not reach the renderer: the first one has to equal the covering picture
  // byte for byte.
  EXPECT_TRUE(graph.video[0]->Pictures().front() == covering);
  LONGLONG current = 0;
  ASSERT_EQ(graph.seeking->GetCurrentPosition(&current), S_OK);
  // The graph is already running, so the position may have moved past the target but must not lie
  // before it.
  EXPECT_GE(current, kTarget);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
}

TEST(SourceGraphSeekTest, SeekWhileRunningFlushesAndRunsOn) {
  TestGraph graph(1, 1, TestRenderer::Pace::kClock);
  ASSERT_EQ(graph.Render(Mp4()), S_OK);
  ASSERT_GE(graph.control->Run(), 0);
  // Waiting for a few pictures makes sure that the streams are really flowing when the seek comes.
  ASSERT_TRUE(graph.video[0]->WaitForSamples(5, kTimeoutMs));
  for (TestRenderer* renderer : graph.All()) renderer->ClearSamples();
  LONGLONG position = kTarget;
  ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Read straight after SetPositions, without a wait, so the flush must have reached the renderers
  // by the time the call returns.
  for (TestRenderer* renderer : graph.All()) EXPECT_GE(renderer->Flushes(), 1);
  ExpectSegmentStartsAtTarget(graph, kTarget);
  EXPECT_EQ(graph.State(), State_Running);
  // 1.5 s left to play in real time.
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  auto samples = graph.audio[0]->Samples();
  // Sample times count from the start of the segment, so a three-second file played from 1.5 s
  // ends at 1.5 and not at 3.0.
  EXPECT_NEAR((samples.back().stop) / 1e7, 1.5, 0.05);
}

// The seeking thread only starts the flush: the old threads' end, the file's seek and the new
// segment come after the call returns, and the position reads the target at once.
TEST(SourceGraphSeekTest, SeekWhileRunningReturnsBeforeTheStreamsRestart) {
  TestGraph graph(1, 1, TestRenderer::Pace::kClock);
  ASSERT_EQ(graph.Render(Mp4()), S_OK);
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.video[0]->WaitForSamples(3, kTimeoutMs));
  // Keeps the video renderer inside its EndFlush, so the restart cannot finish until the test lets
  // it go.
  graph.video[0]->HoldEndFlushes();
  // The seek runs on another thread so that a call which blocks shows up as a timeout and does not
  // hang the test. The future is declared after the graph, so its destructor waits for the call
  // before the graph is destroyed.
  auto seek = std::async(std::launch::async, [&] {
    LONGLONG position = kTarget;
    return graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  });
  const bool returned = seek.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Shows that the hold really took effect; otherwise the early return of the seek would prove
  // nothing.
  EXPECT_TRUE(graph.video[0]->WaitForHeldEndFlush(kTimeoutMs));
  // A renderer ending its flush holds its own lock, which listing its pins takes too: the position
  // is read once the flush has ended.
  graph.video[0]->LetEndFlushesGo();
  EXPECT_TRUE(returned) << "the seek waited for the flush to end";
  LONGLONG current = 0;
  EXPECT_EQ(graph.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_GE(current, kTarget);
  ASSERT_EQ(seek.get(), S_OK);
  ExpectSegmentStartsAtTarget(graph, kTarget);
  EXPECT_EQ(graph.State(), State_Running);
}

// A stop straight after a seek waits for the restart, so the renderers are out of their flush and
// the next run plays from the target.
TEST(SourceGraphSeekTest, StopStraightAfterASeekThenRunPlaysFromTheTarget) {
  TestGraph graph(1, 1, TestRenderer::Pace::kClock);
  ASSERT_EQ(graph.Render(Mp4()), S_OK);
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.video[0]->WaitForSamples(3, kTimeoutMs));
  LONGLONG position = kTarget;
  ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Follows the seek without any wait, so that the stop meets a restart which may still be in
  // progress.
  ASSERT_EQ(graph.control->Stop(), S_OK);
  // Cleared after the stop, so the samples checked below come from the second run.
  for (TestRenderer* renderer : graph.All()) renderer->ClearSamples();
  ASSERT_GE(graph.control->Run(), 0);
  ExpectSegmentStartsAtTarget(graph, kTarget);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
}

TEST(SourceGraphSeekTest, RepeatedSeeksInATightLoopEndConsistently) {
  TestGraph graph(1, 1, TestRenderer::Pace::kClock);
  ASSERT_EQ(graph.Render(Mp4()), S_OK);
  ASSERT_GE(graph.control->Run(), 0);
  // The fixed seed repeats the same positions on each run, which keeps a failure reproducible.
  std::mt19937 random(11);
  for (int i = 0; i < 30; ++i) {
    // The upper limit of 2.9 s stays inside the three-second file.
    LONGLONG position = std::uniform_int_distribution<LONGLONG>(0, 29'000'000)(random);
    ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  }
  for (TestRenderer* renderer : graph.All()) renderer->ClearSamples();
  LONGLONG position = 25'000'000;
  ASSERT_EQ(graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ExpectSegmentStartsAtTarget(graph, 25'000'000);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  EXPECT_EQ(graph.State(), State_Running);
  // After 31 seeks each renderer must report one end of stream. A larger count would mean that an
  // abandoned segment had delivered its end as well.
  for (TestRenderer* renderer : graph.Connected()) EXPECT_EQ(renderer->Ends(), 1);
}

TEST(SourceGraphTest, FormatChangeInTheStreamReachesTheRendererAsANewType) {
  TestGraph graph(1, 0, TestRenderer::Pace::kAtOnce);
  ASSERT_EQ(graph.Render(vgtest::MakeFormatChangeFixture()), S_OK);
  ASSERT_GE(graph.control->Run(), 0);
  ASSERT_TRUE(graph.WaitForEnds(kTimeoutMs));
  // The connection takes what the container declares (for this joined file, what ffprobe reports
  // too); every format the decoder then produces arrives on the samples, in order.
  std::vector<std::pair<DWORD, WORD>> formats;
  for (const auto& type : graph.audio[0]->Types())
    formats.emplace_back(WaveOf(type).nSamplesPerSec, WaveOf(type).nChannels);
  ASSERT_GE(formats.size(), 2u);
  // The last two types must be the stream's two formats in order. A third may stand before them:
  // the type agreed at connection, when it differs from what the decoder first produces. That is
  // why two or three entries are accepted.
  EXPECT_EQ(formats[formats.size() - 2], (std::pair<DWORD, WORD>(44100, 1)));
  EXPECT_EQ(formats.back(), (std::pair<DWORD, WORD>(22050, 2)));
  EXPECT_LE(formats.size(), 3u);
}

TEST(SourceGraphTest, DamagedFilesPlayToACleanEnd) {
  const std::string mkv = vgtest::MakeSourceFixture(vgtest::SourceFixtures()[1]);
  std::ifstream in(mkv, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string garbage = bytes;
  std::mt19937 random(3);
  // Overwrites 20000 bytes from one third of the way in, which leaves the start of the file
  // intact. The file must hold at least 30000 bytes for the range to fit.
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 20000; ++i) garbage[i] = static_cast<char>(random());
  for (const std::string& path : {WriteBytes("graph_cut.mkv", bytes.substr(0, bytes.size() / 2)),
                                  WriteBytes("graph_garbage.mkv", garbage)}) {
    // Two audio renderers and one video renderer match the streams of this fixture, so S_OK means
    // that the damage has cost no stream. What is played is not compared; the streams just have to
    // end.
    TestGraph graph(2, 1, TestRenderer::Pace::kAtOnce);
    ASSERT_EQ(graph.Render(path), S_OK) << path;
    ASSERT_GE(graph.control->Run(), 0);
    EXPECT_TRUE(graph.WaitForEnds(kTimeoutMs)) << path;
  }
}

}  // namespace
