// How late the base renderer calls DoRenderSample after each sample's time on the system clock.
//
// A test source pushes time-stamped samples into a renderer running on a TBCSystemClock; for each
// sample the renderer records (clock time at DoRenderSample) - (run start + sample start). Samples
// are spaced so that each one waits on the clock. Prints the median, 99th percentile and maximum.
// Goal on an idle machine: median under 1 ms, 99th percentile under 3 ms.
//
// Usage: dspack_render_timing_bench [samples=1000] [spacing_ms=2]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dspack_harness.h"

using namespace dspacktest;

namespace {

double Percentile(std::vector<REFERENCE_TIME> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return static_cast<double>(values[index]) / 10.0;  // microseconds
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 1000;
  const REFERENCE_TIME spacing = (argc > 2 ? std::atoi(argv[2]) : 2) * kMs;
  if (samples <= 0 || spacing <= 0) return 2;

  auto* renderer = new TestRenderer(MEDIATYPE_Audio);
  auto* source = new TestSource({AudioType()}, 4, 4096);
  Harness harness(source, renderer);
  HRESULT hr = S_OK;
  ComPtr<IReferenceClock> clock = Adopt<IReferenceClock>(new TBCSystemClock("TBCSystemClock", nullptr, &hr));
  if (FAILED(hr) || harness.ConnectSource() != S_OK) return 1;
  harness.SetClock(clock.get());

  std::vector<REFERENCE_TIME> lateness;
  lateness.reserve(static_cast<size_t>(samples));
  REFERENCE_TIME run_start = 0;
  renderer->on_render = [&](IMediaSample* sample) {
    const REFERENCE_TIME now = TBCSystemClock::Now();
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    lateness.push_back(now - (run_start + start));
  };

  run_start = TBCSystemClock::Now() + 50 * kMs;
  if (harness.Run(run_start) != S_OK) return 1;
  for (int i = 0; i < samples; ++i) {
    if (source->PushAt(i * spacing, (i + 1) * spacing) != S_OK) return 1;
  }
  harness.Stop();

  if (lateness.size() != static_cast<size_t>(samples)) return 1;
  const REFERENCE_TIME earliest = *std::min_element(lateness.begin(), lateness.end());
  std::printf("render lateness over %d samples, %lld ms apart, on TBCSystemClock\n", samples,
              static_cast<long long>(spacing / kMs));
  std::printf("  median %.1f us\n  p99    %.1f us\n  max    %.1f us\n  min    %.1f us\n",
              Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0),
              static_cast<double>(earliest) / 10.0);
  // A sample rendered before its time is a fault, whatever the machine's load.
  return earliest < 0 ? 1 : 0;
}
