// The capture renderer played by a host's output whose pace is 0.1% off the system clock's, fast and
// then slow, for a minute each (or the seconds given as the first argument): the renderer's clock
// follows the sound as heard, so the output should never run dry and the clock should stand within
// some milliseconds of what is heard, where the system clock would be 60 ms away after a minute.
// Prints one line per pace; exits non-zero when a run could not be made.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "my_render.h"
#include "paced_output.h"
#include "test_audio_source.h"

namespace {

using vgtest::TestAudioSource;

// The streaming thread of a decoder: 20 ms samples of 48 kHz stereo 16-bit silence, back to back,
// each delivered as soon as the renderer takes the one before, until `stop` or an error.
void DeliverSamples(TestAudioSource& source, const std::atomic<bool>& stop) {
  constexpr REFERENCE_TIME kSampleTime = 20 * kUnitsPerMillisecond;
  const std::vector<uint8_t> bytes(960 * 4);
  for (REFERENCE_TIME at = 0; !stop.load(); at += kSampleTime) {
    const TestAudioSource::Times times{at, at + kSampleTime};
    if (source.Deliver(bytes, &times) != S_OK) return;
  }
}

struct Figures {
  bool made = false;
  double heard_seconds = 0;
  int gaps = 0;
  double silence_seconds = 0;
  double clock_minus_heard_ms = 0;
};

Figures PlayAt(double pace, std::chrono::seconds length) {
  Figures figures;
  HRESULT hr = S_OK;
  ComPtr<TMyRender> renderer(new TMyRender("mr", nullptr, hr));
  renderer->SetChanFlags(BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (FAILED(hr) || renderer->SetSyncSource(renderer.As<IReferenceClock>().get()) != S_OK) return figures;
  ComPtr<TestAudioSource> source(new TestAudioSource(vgtest::WaveType(MEDIASUBTYPE_PCM, 16, 48000, 2)));
  if (source->ConnectTo(renderer->InputPin()) != S_OK) return figures;

  renderer->Pause();
  source->Pause();
  std::atomic<bool> stop{false};
  std::thread streaming([&] { DeliverSamples(*source, stop); });
  REFERENCE_TIME start = 0;
  renderer->GetTime(&start);
  renderer->Run(start);
  source->Run(start);

  vgtest::PacedOutput output(renderer->OutChan(), pace);
  const bool read_fine = output.PlayFor(length);
  REFERENCE_TIME now = 0;
  renderer->GetTime(&now);

  stop = true;
  renderer->Stop();
  source->Stop();
  streaming.join();
  source->Output()->Disconnect();
  renderer->InputPin()->Disconnect();

  figures.made = read_fine;
  figures.heard_seconds = output.heard_seconds();
  figures.gaps = output.gaps();
  figures.silence_seconds = output.silence_seconds();
  figures.clock_minus_heard_ms = (double(now - start) / kUnitsPerSecond - output.heard_seconds()) * 1000;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 60);
  if (!BASS_Init(0, 44100, 0, 0, nullptr)) {
    std::fprintf(stderr, "the host library did not start: error %d\n", BASS_ErrorGetCode());
    return 1;
  }
  int status = 0;
  for (double pace : {1.001, 0.999}) {
    const Figures figures = PlayAt(pace, length);
    if (!figures.made) status = 1;
    std::printf("pace %.3f: %s, heard %.2f s, %d gaps (%.3f s of silence), clock - heard %+.1f ms\n", pace,
                figures.made ? "played" : "FAILED", figures.heard_seconds, figures.gaps, figures.silence_seconds,
                figures.clock_minus_heard_ms);
  }
  BASS_Free();
  return status;
}
