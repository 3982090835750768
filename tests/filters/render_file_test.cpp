// TMyRender in a real graph: the graph manager renders a fixture file (FFmpeg source and decoder)
// into the capture renderer, runs, and the renderer's mixer must yield the file's audio at 48 kHz
// stereo as the ffmpeg command line decodes and resamples it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "my_render.h"
#include "tone_analysis.h"
#include "utf_text.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;


// Reads the mixer as the add-on stream does, at the pace the renderer feeds it, until `frames`
// sample frames have come or nothing more comes for a second.
std::vector<float> ReadMixer(HSTREAM mixer, size_t frames) {
  std::vector<float> samples;
  std::vector<float> chunk(4800 * kChannels);
  auto last_data = std::chrono::steady_clock::now();
  while (samples.size() < frames * kChannels &&
         std::chrono::steady_clock::now() - last_data < std::chrono::seconds(1)) {
    DWORD got = BASS_ChannelGetData(mixer, chunk.data(), static_cast<DWORD>(chunk.size() * sizeof(float)));
    if (got == ~DWORD{0}) {
      ADD_FAILURE() << "reading the mixer failed: " << BASS_ErrorGetCode();
      break;
    }
    if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + got / sizeof(float));
    last_data = std::chrono::steady_clock::now();
  }
  return samples;
}

class RenderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
  }
  void TearDown() override {
    BASS_Free();
    CoUninitialize();
  }
};

TEST_F(RenderFileTest, MixerYieldsTheFilesAudioAt48kHzStereo) {
  // Two seconds of a different tone on each channel at 44.1 kHz, losslessly coded, so that rate,
  // channel order and timing all show in the comparison.
  const std::string path = vgtest::MakeMedia(
      "filters_two_tones_44k.mkv",
      "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=2' -c:a flac");
  ASSERT_FALSE(path.empty());
  const std::vector<float> expected = vgtest::DecodeAudioF32(path, kRate, kChannels);
  ASSERT_GT(expected.size(), static_cast<size_t>(kRate * kChannels));

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  HRESULT hr = S_OK;
  ComPtr<TMyRender> renderer(new TMyRender("mr", nullptr, hr));
  renderer->SetChanFlags(BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  renderer->SetSyncSource(renderer.As<IReferenceClock>().get());
  ASSERT_EQ(graph->AddFilter(renderer.As<IBaseFilter>().get(), u"myrender3"), S_OK);

  ASSERT_EQ(graph->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr), S_OK);
  const HSTREAM mixer = renderer->OutChan();
  ASSERT_NE(mixer, 0u);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(mixer, &info));
  EXPECT_EQ(info.freq, static_cast<DWORD>(kRate));
  EXPECT_EQ(info.chans, static_cast<DWORD>(kChannels));

  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ASSERT_TRUE(control);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The resampler keeps its last few samples back, since the push stream is never told it ended.
  const size_t expected_frames = expected.size() / kChannels;
  const std::vector<float> got = ReadMixer(mixer, expected_frames - 256);
  control->Stop();
  EXPECT_EQ(renderer->OutChan(), 0u);  // the graph's Stop reached the renderer
  graph->RemoveFilter(renderer.As<IBaseFilter>().get());

  ASSERT_GE(got.size() / kChannels, expected_frames - 512);
  for (int channel = 0; channel < kChannels; ++channel) {
    SCOPED_TRACE(channel);
    const std::vector<float> want = vgtest::Channel(expected, kChannels, channel);
    const std::vector<float> have = vgtest::Channel(got, kChannels, channel);
    const long lag = vgtest::BestLag(want, have, 480);
      EXPECT_LE(std::abs(lag), 48) << "more than 1 ms out of place";
    // The mixer and the command line resample with the same library: only float rounding may differ.
    EXPECT_LT(vgtest::MaxDifference(want, have, lag), 1e-4);
  }
}

}  // namespace
