// The mixer's conversion against libswresample called directly on the same audio, in the same run:
// 44.1 kHz 16-bit stereo to 48 kHz float stereo, and 48 kHz float 5.1 to stereo with a downmix.
// Each iteration produces 100 ms of output. The mixer's source is a stream procedure that copies
// from memory, as a decoder hands over its output; a push-stream source (one more copy, the path of
// the capture renderer) is measured as well. The goal: the mixer costs at most 1.1 times the bare
// library.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "bass.h"
#include "bassmix.h"

namespace {

struct Conversion {
  int in_rate, in_chans;
  AVSampleFormat in_format;
  DWORD in_flags;
  int out_rate, out_chans;
  DWORD add_flags;
};

constexpr Conversion kResample{44100, 2, AV_SAMPLE_FMT_S16, 0, 48000, 2, 0};
constexpr Conversion kDownmix{48000, 6, AV_SAMPLE_FMT_FLT, BASS_SAMPLE_FLOAT, 48000, 2, BASS_MIXER_DOWNMIX};

int InFrames(const Conversion& c) { return c.in_rate / 10; }
int OutFrames(const Conversion& c) { return c.out_rate / 10; }
size_t InSampleBytes(const Conversion& c) { return c.in_format == AV_SAMPLE_FMT_S16 ? 2 : 4; }

// 100 ms of a 1 kHz tone on every input channel.
std::vector<uint8_t> Input(const Conversion& c) {
  std::vector<uint8_t> data(size_t(InFrames(c)) * c.in_chans * InSampleBytes(c));
  for (int f = 0; f < InFrames(c); ++f) {
    double v = 0.5 * std::sin(2 * M_PI * 1000.0 * f / c.in_rate);
    for (int ch = 0; ch < c.in_chans; ++ch) {
      size_t at = (size_t(f) * c.in_chans + ch) * InSampleBytes(c);
      if (InSampleBytes(c) == 2) {
        auto s = int16_t(std::lrint(v * 32767));
        std::memcpy(&data[at], &s, 2);
      } else {
        auto s = float(v);
        std::memcpy(&data[at], &s, 4);
      }
    }
  }
  return data;
}

void BareLibrary(benchmark::State& state, const Conversion& c) {
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, c.in_chans);
  av_channel_layout_default(&out_layout, c.out_chans);
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, c.out_rate, &in_layout, c.in_format, c.in_rate, 0,
                      nullptr);
  swr_init(swr);
  std::vector<uint8_t> input = Input(c);
  std::vector<float> output(size_t(OutFrames(c)) * c.out_chans);
  for (auto _ : state) {
    const uint8_t* in = input.data();
    auto* out = reinterpret_cast<uint8_t*>(output.data());
    int got = swr_convert(swr, &out, OutFrames(c), &in, InFrames(c));
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(output.data());
  }
  swr_free(&swr);
  state.SetItemsProcessed(state.iterations() * OutFrames(c));
}

struct MemorySource {
  const std::vector<uint8_t>* data;
  size_t at = 0;
};

// Copies from the prepared input in a loop, as a decoder would hand out its data.
DWORD CopyFromMemory(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  for (DWORD done = 0; done < length;) {
    size_t piece = std::min<size_t>(length - done, source->data->size() - source->at);
    std::memcpy(out + done, source->data->data() + source->at, piece);
    done += DWORD(piece);
    source->at = (source->at + piece) % source->data->size();
  }
  return length;
}

void ThroughMixer(benchmark::State& state, const Conversion& c, bool push) {
  BASS_Init(0, 44100, 0, 0, nullptr);
  std::vector<uint8_t> input = Input(c);
  MemorySource memory{&input};
  HSTREAM source = push ? BASS_StreamCreate(c.in_rate, c.in_chans, c.in_flags | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr)
                        : BASS_StreamCreate(c.in_rate, c.in_chans, c.in_flags | BASS_STREAM_DECODE, &CopyFromMemory, &memory);
  HSTREAM mixer = BASS_Mixer_StreamCreate(c.out_rate, c.out_chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  if (!source || !mixer || !BASS_Mixer_StreamAddChannel(mixer, source, c.add_flags)) {
    state.SkipWithError("mixer setup failed");
    return;
  }
  std::vector<float> output(size_t(OutFrames(c)) * c.out_chans);
  const DWORD bytes = DWORD(output.size() * 4);
  for (auto _ : state) {
    if (push) BASS_StreamPutData(source, input.data(), DWORD(input.size()));
    DWORD got = BASS_ChannelGetData(mixer, output.data(), bytes);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(output.data());
  }
  BASS_Free();
  state.SetItemsProcessed(state.iterations() * OutFrames(c));
}

void BM_Resample44100To48000_Swresample(benchmark::State& state) { BareLibrary(state, kResample); }
void BM_Resample44100To48000_Mixer(benchmark::State& state) { ThroughMixer(state, kResample, false); }
void BM_Resample44100To48000_MixerPushSource(benchmark::State& state) { ThroughMixer(state, kResample, true); }
void BM_Downmix51ToStereo_Swresample(benchmark::State& state) { BareLibrary(state, kDownmix); }
void BM_Downmix51ToStereo_Mixer(benchmark::State& state) { ThroughMixer(state, kDownmix, false); }
void BM_Downmix51ToStereo_MixerPushSource(benchmark::State& state) { ThroughMixer(state, kDownmix, true); }

BENCHMARK(BM_Resample44100To48000_Swresample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resample44100To48000_Mixer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resample44100To48000_MixerPushSource)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downmix51ToStereo_Swresample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downmix51ToStereo_Mixer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downmix51ToStereo_MixerPushSource)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
