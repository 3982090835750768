// How long a host's calls into the add-on take, and whether the host's sound ever waits for them.
//
// The host is set up as the demo is: the no-sound device, the add-on, a float mixer that the
// sound-server output (50 ms buffer) pulls, and a steady 1 kHz tone of the host's own in that mixer
// beside the add-on stream of a 10 s H.264 + AAC clip (2 s between key frames, silent sound). The
// main thread plays the clip and seeks it every 1.5 s, alternately by a position set and by
// ATTRIB_POSITION; between seeks it re-fits the window and asks for length, info and the position
// attribute, and every fifth cycle pauses and plays again. A second thread asks for the stream's
// position every 5 ms, as a UI timer does. Each call is timed, and so is each read of the mixer by
// the output; the null sink's monitor is recorded and searched for gaps in the tone.
//
// Goals: every call on an open stream (play, pause, seeks, re-fit, position, length, info) at most
// 5 ms at p99 and 20 ms at most; the output's read at most 2 ms at p99.9 and never over 20 ms; no
// gap in the tone. Open and free are timed and printed, not held to the goal.
//
//   scripts/with-test-servers build/bench/host_calls_bench [--seeks N] [--sizes 1080,2160]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "fixtures.h"
#include "sink_recorder.h"
#include "vidgraph.h"
#include "x11_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank: the smallest value that `fraction` of the values do not exceed.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = std::max<size_t>(1, size_t(std::ceil(fraction * double(values.size()))));
  return values[std::min(rank, values.size()) - 1];
}

// ---- The output's reads, timed on its own thread without allocating ---------------------------

// How long each read took, and how long since the read before began: a feed thread that the
// machine does not run for longer than the output's buffer lets the sound run dry whatever the
// reads cost.
std::atomic<DWORD> fed_mixer{0};
std::vector<double> read_ms(1 << 20);
std::vector<double> read_interval_ms(1 << 20);
std::atomic<size_t> reads{0};
Clock::time_point last_read;

DWORD Feed(void* buffer, DWORD length, void*) {
  const DWORD mixer = fed_mixer.load();
  if (!mixer) return 0;
  const Clock::time_point start = Clock::now();
  const DWORD got = BASS_ChannelGetData(mixer, buffer, length | BASS_DATA_FLOAT);
  const size_t n = reads.load(std::memory_order_relaxed);
  if (n < read_ms.size()) {
    read_ms[n] = MsSince(start);
    read_interval_ms[n] = std::chrono::duration<double, std::milli>(start - last_read).count();
    reads.store(n + 1, std::memory_order_release);
  }
  last_read = start;
  return got == DWORD(-1) ? 0 : got;
}

// ---- The host's own tone ----------------------------------------------------------------------

constexpr double kToneHz = 1000;
constexpr float kToneLevel = 0.25f;

struct Tone {
  DWORD rate = 0, chans = 0;
  uint64_t frame = 0;
};

DWORD ToneProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto& tone = *static_cast<Tone*>(user);
  auto* out = static_cast<float*>(buffer);
  const DWORD frames = length / (4 * tone.chans);
  for (DWORD f = 0; f < frames; ++f, ++tone.frame) {
    const float v = kToneLevel * float(std::sin(2 * M_PI * kToneHz * double(tone.frame) / tone.rate));
    for (DWORD c = 0; c < tone.chans; ++c) out[f * tone.chans + c] = v;
  }
  return frames * 4 * tone.chans;
}

// Gaps in the recorded tone between its first and last sound: runs of near silence longer than any
// zero crossing of the tone. Returns the count and sets the longest, in milliseconds.
int ToneGaps(const std::vector<float>& recording, int rate, int chans, double* longest_ms) {
  const size_t frames = recording.size() / size_t(chans);
  auto loud = [&](size_t f) { return std::fabs(recording[f * size_t(chans)]) >= 0.02f; };
  size_t first = 0, last = frames;
  while (first < frames && !loud(first)) ++first;
  while (last > first && !loud(last - 1)) --last;
  constexpr size_t kLongestCrossing = 4;  // frames of near silence around a zero crossing
  int gaps = 0;
  size_t run = 0, longest = 0;
  for (size_t f = first; f < last; ++f) {
    if (!loud(f)) {
      ++run;
      continue;
    }
    if (run > kLongestCrossing) ++gaps;
    longest = std::max(longest, run);
    run = 0;
  }
  *longest_ms = longest > kLongestCrossing ? 1000.0 * double(longest) / rate : 0;
  return gaps;
}

// ---- The host's calls -------------------------------------------------------------------------

// Durations of each kind of call, in milliseconds; one thread per kind.
using CallTimes = std::map<std::string, std::vector<double>>;

template <typename Call>
void Timed(std::vector<double>& times, Call call) {
  const Clock::time_point start = Clock::now();
  call();
  times.push_back(MsSince(start));
}

std::string Clip(int height) {
  const int width = height * 16 / 9;
  return vgtest::MakeMedia("host-calls-" + std::to_string(height) + "p.mp4",
                           "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                               ":rate=30:duration=10 -f lavfi -i anullsrc=r=48000:cl=stereo -t 10 "
                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60 -c:a aac -shortest");
}

// The position poller: every 5 ms, as a UI timer does, until told to stop.
void PollPosition(HSTREAM stream, std::atomic<bool>& stop, std::vector<double>& times) {
  for (Clock::time_point next = Clock::now(); !stop; std::this_thread::sleep_until(next)) {
    next += std::chrono::milliseconds(5);
    Timed(times, [&] { BASS_ChannelGetPosition(stream, BASS_POS_BYTE); });
  }
}

void SleepUntil(Clock::time_point start, int ms) {
  std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
}

// One cycle of 1.5 s from `start`: a seek, the queries, and every fifth cycle a pause and a play.
void Cycle(HSTREAM stream, uint32_t window, int cycle, Clock::time_point start, CallTimes& times) {
  const int target_ms = 500 + (cycle * 3700) % 9000;
  if (cycle % 2 == 0) {
    const QWORD bytes = BASS_ChannelSeconds2Bytes(stream, target_ms / 1000.0);
    Timed(times["seek (position set)"], [&] { BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE); });
  } else {
    Timed(times["seek (ATTRIB_POSITION)"],
          [&] { BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, float(target_ms)); });
  }
  SleepUntil(start, 500);
  Timed(times["re-fit (ATTRIB_RESIZE)"], [&] { BASS_ChannelSetAttribute(stream, ATTRIB_RESIZE, float(window)); });
  Timed(times["length"], [&] { BASS_ChannelGetLength(stream, BASS_POS_BYTE); });
  BASS_CHANNELINFO info{};
  Timed(times["info"], [&] { BASS_ChannelGetInfo(stream, &info); });
  float ms = 0;
  Timed(times["position (ATTRIB_POSITION)"], [&] { BASS_ChannelGetAttribute(stream, ATTRIB_POSITION, &ms); });
  if (cycle % 5 == 4) {
    SleepUntil(start, 800);
    Timed(times["pause (ATTRIB_PLAY 0)"], [&] { BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 0.0f); });
    SleepUntil(start, 1000);
    Timed(times["play (ATTRIB_PLAY 1)"], [&] { BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f); });
  }
  SleepUntil(start, 1500);
}

// Opening and freeing are not held to the goal: an open reads the file's headers and builds its
// graph, a free stops the graph and joins its threads. They are printed beside it, once each.
bool HeldToTheGoal(const std::string& kind) { return kind != "open" && kind != "free"; }

void PrintCalls(const CallTimes& times) {
  std::printf("  %-28s %6s %8s %8s %8s\n", "call", "count", "p50 ms", "p99 ms", "max ms");
  bool met = true;
  for (const auto& [kind, values] : times) {
    const double p99 = Percentile(values, 0.99), most = Percentile(values, 1.0);
    const bool held = HeldToTheGoal(kind);
    std::printf("  %-28s %6zu %8.2f %8.2f %8.2f%s\n", kind.c_str(), values.size(), Percentile(values, 0.5), p99, most,
                held ? "" : "  (not held to the goal)");
    if (held) met = met && p99 <= 5 && most <= 20;
  }
  std::printf("  goal (play, pause, seeks, re-fit, position, length, info: p99 <= 5 ms, max <= 20 ms): %s\n",
              met ? "met" : "MISSED");
}

void PrintReads(size_t first) {
  const long last = long(reads.load());
  const std::vector<double> values(read_ms.begin() + long(first), read_ms.begin() + last);
  const std::vector<double> intervals(read_interval_ms.begin() + long(first) + 1, read_interval_ms.begin() + last);
  const long over = std::count_if(values.begin(), values.end(), [](double ms) { return ms > 20; });
  const double p999 = Percentile(values, 0.999), most = Percentile(values, 1.0);
  std::printf("  output's read of the mixer: %zu reads, p99.9 %.2f ms, max %.2f ms, over 20 ms: %ld\n", values.size(),
              p999, most, over);
  std::printf("  goal (p99.9 <= 2 ms, none over 20 ms): %s\n", p999 <= 2 && over == 0 ? "met" : "MISSED");
  std::printf("  time between the output's reads: p99.9 %.1f ms, max %.1f ms (its buffer holds 50 ms)\n",
              Percentile(intervals, 0.999), Percentile(intervals, 1.0));
}

bool Run(int height, int seeks, uint32_t window, HSTREAM mixer, const BASS_WASAPI_INFO& output) {
  const std::string clip = Clip(height);
  if (clip.empty()) return false;
  BASS_SetConfig(CONFIG_VIDEOWINDOW, window);
  CallTimes times;
  HSTREAM stream = 0;
  Timed(times["open"], [&] { stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE); });
  if (!stream || !BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_DOWNMIX)) {
    std::fprintf(stderr, "host_calls_bench: opening %s failed with %d\n", clip.c_str(), BASS_ErrorGetCode());
    return false;
  }
  const bool record = !basstest::TestSink().empty();
  const double seconds = 1.5 * seeks + 1.0;
  basstest::SinkRecorder recorder(int(output.freq), int(output.chans), record ? seconds : 0.1);
  const size_t first_read = reads.load();
  std::atomic<bool> stop{false};
  std::vector<double> positions;
  std::thread poller([&] { PollPosition(stream, stop, positions); });

  Timed(times["play (ATTRIB_PLAY 1)"], [&] { BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f); });
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(1000);
  std::this_thread::sleep_until(start);
  for (int cycle = 0; cycle < seeks; ++cycle) {
    Cycle(stream, window, cycle, start + std::chrono::milliseconds(1500 * cycle), times);
  }
  stop = true;
  poller.join();
  times["position (poller thread)"] = std::move(positions);
  const std::vector<float> recording = recorder.Stop();
  Timed(times["free"], [&] { BASS_StreamFree(stream); });

  std::printf("%dp, %d seeks:\n", height, seeks);
  PrintCalls(times);
  PrintReads(first_read);
  if (record) {
    double longest = 0;
    const int gaps = ToneGaps(recording, int(output.freq), int(output.chans), &longest);
    std::printf("  tone recorded from the sink's monitor: %.1f s, gaps %d, longest %.1f ms: %s\n",
                double(recording.size()) / output.chans / output.freq, gaps, longest, gaps == 0 ? "met" : "MISSED");
  } else {
    std::printf("  tone: not recorded (no PULSE_SINK)\n");
  }
  std::fflush(stdout);
  return true;
}

std::string AddOnPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "bin" / "libvidgraph.so").string();
}

}  // namespace

int main(int argc, char** argv) {
  int seeks = 30;
  std::vector<int> heights = {1080, 2160};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seeks") == 0) seeks = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--sizes") == 0) {
      heights.clear();
      std::istringstream sizes(argv[i + 1]);
      for (std::string size; std::getline(sizes, size, ',');) heights.push_back(std::atoi(size.c_str()));
    }
  }
  vgtest::TestWindow window(960, 540);
  if (!window.ok()) return std::fprintf(stderr, "host_calls_bench: needs an X display\n"), 1;
  if (!BASS_Init(0, 44100, 0, 0, nullptr) || !BASS_PluginLoad(AddOnPath().c_str(), 0) ||
      !BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0.0f, Feed, nullptr)) {
    return std::fprintf(stderr, "host_calls_bench: setting up the host failed with %d\n", BASS_ErrorGetCode()), 1;
  }
  BASS_WASAPI_INFO output{};
  BASS_WASAPI_GetInfo(&output);
  const HSTREAM mixer = BASS_Mixer_StreamCreate(output.freq, output.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  Tone tone{output.freq, output.chans};
  const HSTREAM tone_stream =
      BASS_StreamCreate(output.freq, output.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, ToneProc, &tone);
  BASS_Mixer_StreamAddChannel(mixer, tone_stream, 0);
  fed_mixer = mixer;
  BASS_WASAPI_Start();
  bool ok = true;
  for (int height : heights) ok = Run(height, seeks, window.id(), mixer, output) && ok;
  BASS_WASAPI_Stop(TRUE);
  fed_mixer = 0;
  BASS_WASAPI_Free();
  BASS_Free();
  return ok ? 0 : 1;
}
