/*
 * Plays eight clips at once in a single host process and prints how smoothly they went.
 * MeasureEightStreams starts the sink, opens the probe's windows, passes them to the host options
 * and has rig::Measure run the host. PrintFigures then turns the analysed run into lines with
 * verdicts. A setup error or a failed host ends the measurement early.
 */
#include "eight_streams.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "host_under_test.h"
#include "measurement.h"
#include "player_process.h"
#include "statistics.h"
#include "steady_sink.h"
#include "window_probe.h"

namespace cpubench {
namespace {

constexpr int kStreams = 8;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kFirstPictureGoalMs = 200;
// Beyond the clip's length, the most the host may take before it is taken to have hung.
constexpr int kGraceSeconds = 30;

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

void PrintFigures(const rig::Run& run, const rig::Figures& figures) {
  std::printf("frames skipped, all windows: %d (goal: none: %s)\n", figures.frames_skipped,
              Verdict(figures.frames_skipped == 0));
  const std::vector<rig::Gap>& gaps = *figures.gaps;
  double longest_ms = 0;
  for (const rig::Gap& gap : gaps) longest_ms = std::max(longest_ms, gap.ms);
  std::printf("gaps in the recorded sound: %zu, longest %.1f ms (goal: none: %s)\n", gaps.size(), longest_ms,
              Verdict(gaps.empty()));
  // The time counts from the first open, so it includes opening the windows before the last one. A
  // window that never showed a picture has no value and misses the goal.
  const std::optional<double> last = rig::FirstPictureMs(run.sightings.back(), run.events.open_ns);
  if (last) {
    std::printf("first picture of the last window: %.0f ms after the first open (goal < %.0f ms: %s)\n", *last,
                kFirstPictureGoalMs, Verdict(*last < kFirstPictureGoalMs));
  } else {
    std::printf("first picture of the last window: never seen (goal < %.0f ms: NOT MET)\n", kFirstPictureGoalMs);
  }
  std::printf("first picture of each window, ms after the first open:");
  for (const std::vector<rig::Sighting>& window : run.sightings) {
    const std::optional<double> first = rig::FirstPictureMs(window, run.events.open_ns);
    if (first) {
      std::printf(" %.0f", *first);
    } else {
      std::printf(" -");
    }
  }
  std::printf("\n");
}

}  // namespace

bool MeasureEightStreams(const std::string& first_clip, const std::string& other_clip, int seconds) {
  std::printf("\n== eight 1080p30 H.264 + AAC streams in one host (the demo's way, one mixer), "
              "each in a 640x360 window ==\n");
  std::fflush(stdout);
  std::string error;
  rig::SteadySink steady_sink;
  std::unique_ptr<rig::WindowProbe> probe;
  // The probe opens only once the sink has started, so the one null check below covers both
  // failures and error holds the message of whichever step failed.
  if (steady_sink.Start(&error)) probe = rig::WindowProbe::Open(kStreams, kWidth, kHeight, &error);
  if (!probe) {
    std::fprintf(stderr, "%s: eight streams: %s\n", program_invocation_short_name, error.c_str());
    return false;
  }
  rig::HostOptions host;
  host.way = rig::HostWay::kDemo;
  host.clips = rig::WindowClips(first_clip, other_clip);
  for (int i = 0; i < kStreams; ++i) host.windows.push_back(probe->window(i));
  // A 10 s clip gives the host 40 s.
  host.seconds = seconds + kGraceSeconds;
  host.until_end = true;
  rig::Run run;
  // Captures host by reference, so the options must be complete before rig::Measure is called and
  // must outlive it.
  const auto play = [&host] { return rig::RunHostProcess(host); };
  if (!rig::Measure("demo way, eight streams", probe.get(), play, &run, &error)) {
    std::fprintf(stderr, "%s: eight streams: %s\n", program_invocation_short_name, error.c_str());
    return false;
  }
  std::printf("load averages at the start: %s; the host's CPU: %.2f s, peak RSS %.1f MiB\n", run.load.c_str(),
              run.events.usage.cpu_seconds, run.events.usage.peak_rss_mib);
  // A successful rig::Measure does not mean that the host succeeded, hence this second check. The
  // load and usage line above is printed either way.
  if (!run.events.ok) {
    std::printf("the host failed: %s\n", run.events.error.c_str());
    return false;
  }
  PrintFigures(run, rig::Analyse(run, 0.0, true));
  std::fflush(stdout);
  // Missed goals still return true, as the result only says whether the measurement took place.
  return true;
}

}  // namespace cpubench
