// first_picture_bench [runs]: how soon a host sees a picture, measured from the host's call to the
// moment the picture is read back from the window (its pixels polled through the X server):
//   - open to first picture: BASS_StreamCreateFile, then ATTRIB_PLAY at once, as a host that plays
//     right after opening does; and how much of that the open itself took to return;
//   - seek to first picture at the target: ATTRIB_POSITION on a paused stream and on a running one,
//     targets between key frames;
//   - pictures skipped when 1, 4 and 8 streams of a 640 x 360 clip, each in a window of its own, are
//     opened and then played together: over their first 2 s, the pictures that no poll of the
//     window saw between the first and the last one it saw.
// The clips are 10 s of H.264 + AAC at 30 pictures a second with a key frame every 2 s, made with
// the ffmpeg command line. Two grey boxes in their top-left corner carry the picture's number as
// their brightness (the number modulo 30, and the number over 30), so that a picture is counted only
// when it is the one asked for. Goals: medians under 80 ms; no picture skipped. Needs an X display
// and the ffmpeg command line (scripts/with-test-servers provides both).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "vidgraph.h"
#include "fixtures.h"
#include "window_pixels.h"
#include "x11_window.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kRate = 30;
// For picture n, the first box's luma is kBaseLuma + (n mod 30) * kLumaStep, the second's
// kBaseLuma + (n / 30) * kLumaStep.
constexpr int kBaseLuma = 44;
constexpr int kLumaStep = 6;
// Each box is a tenth of the picture's width, side by side, and as high as it is wide: the probes
// sample their centres (as fractions of the width the picture is shown at).
constexpr double kProbeY = 0.05;
constexpr double kLowProbeX = 0.05;
constexpr double kHighProbeX = 0.15;
// The several streams' windows are small, so that a poll of all of them stays within a picture.
constexpr int kSmallWidth = 160;
constexpr int kSmallHeight = 90;
constexpr double kWatchSeconds = 2;
constexpr int kTimeoutMs = 5000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A grey square `box` pixels across whose brightness is `number` (an expression of the picture's
// number N) steps of kLumaStep.
std::string BoxOf(const char* number, int box) {
  const std::string side = std::to_string(box);
  return "color=black:size=" + side + "x" + side + ":rate=30,geq=lum='" + std::to_string(kBaseLuma) + "+" + number +
         "*" + std::to_string(kLumaStep) + "':cb=128:cr=128";
}

std::string MakeClip(const std::string& name, int width, int height) {
  const int box = width / 10;
  return vgtest::MakeMedia(
      name, "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30 " +
                "-f lavfi -i \"" + BoxOf("mod(N\\,30)", box) + "\" -f lavfi -i \"" + BoxOf("floor(N/30)", box) + "\" " +
                "-f lavfi -i sine=frequency=440:sample_rate=48000 "
                "-filter_complex \"[0:v][1:v]overlay=0:0:shortest=1[a];[a][2:v]overlay=" + std::to_string(box) +
                ":0:shortest=1[v]\" -map \"[v]\" -map 3:a -t 10 -c:v libx264 -preset veryfast -g 60 -keyint_min 60 "
                "-sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2");
}

// The number (0 to 29) that the grey box at `x` shows; -1 when it shows none (black, or a colour).
int BoxNumber(const std::vector<uint32_t>& pixels, int width, int x, int y) {
  const uint32_t rgb = pixels[size_t(y) * width + x];
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  if (std::abs(r - g) > 12 || std::abs(g - b) > 12) return -1;
  const double luma = 16 + (r + g + b) / 3.0 * 219 / 255;  // limited-range luma of a grey
  const double number = (luma - kBaseLuma) / kLumaStep;
  if (number < -0.5 || number > 29.5) return -1;
  return static_cast<int>(std::lround(number));
}

// The number of the picture that the window shows, or -1 when it shows none.
int ShownNumber(const vgtest::TestWindow& window) {
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = window.ReadPixels(&width, &height);
  if (pixels.empty()) return -1;
  // The picture fills the window's width when the window is as wide as 16:9 or narrower than that.
  const int y = static_cast<int>(kProbeY * width + (height - width * 9 / 16) / 2);
  if (y < 0 || y >= height) return -1;
  const int low = BoxNumber(pixels, width, static_cast<int>(kLowProbeX * width), y);
  const int high = BoxNumber(pixels, width, static_cast<int>(kHighProbeX * width), y);
  return low < 0 || high < 0 ? -1 : high * 30 + low;
}

// Polls the window until it shows a picture numbered `first` to `first + spread`;
// milliseconds since `since`, or -1 after the time-out.
double AwaitPicture(const vgtest::TestWindow& window, int first, int spread, Clock::time_point since) {
  while (Ms(Clock::now() - since) < kTimeoutMs) {
    const int shown = ShownNumber(window);
    if (shown >= first && shown <= first + spread) return Ms(Clock::now() - since);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return -1;
}

int NumberAt(double seconds) { return static_cast<int>(std::floor(seconds * kRate + 1e-6)); }

struct Figures {
  std::vector<double> open_returns, open, seek_paused, seek_running;
  int misses = 0;
};

struct Skips {
  int skipped = 0;  // pictures not seen between each window's first and last picture seen
  int shown = 0;    // pictures seen
};

void Keep(double ms, std::vector<double>* into, int* misses) {
  if (ms < 0) ++*misses;
  else into->push_back(ms);
}

// One run: open and play; seeks while paused, then while running.
void Run(const std::string& clip, const vgtest::TestWindow& window, Figures* figures) {
  const auto opened_at = Clock::now();
  HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!stream) {
    std::fprintf(stderr, "first_picture_bench: opening failed with %d\n", BASS_ErrorGetCode());
    ++figures->misses;
    return;
  }
  figures->open_returns.push_back(Ms(Clock::now() - opened_at));
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  // The first picture is number 0 or, if the poll came late, one of those just after it.
  Keep(AwaitPicture(window, 0, 3, opened_at), &figures->open, &figures->misses);
  // Targets between key frames (every 2 s).
  const double targets[] = {1.5, 5.3, 2.7, 8.4, 0.6, 6.9, 3.9, 7.5};
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 0.0f);
  for (double target : targets) {
    const auto asked_at = Clock::now();
    BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, static_cast<float>(target * 1000));
    Keep(AwaitPicture(window, NumberAt(target), 0, asked_at), &figures->seek_paused, &figures->misses);
  }
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  for (double target : targets) {
    const auto asked_at = Clock::now();
    BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, static_cast<float>(target * 1000));
    // Running, the pictures after the target follow it: a few of them count too.
    Keep(AwaitPicture(window, NumberAt(target), 3, asked_at), &figures->seek_running, &figures->misses);
  }
  BASS_StreamFree(stream);
}

// Opens `count` streams of `clip`, each in a window of its own, plays them all, and watches their
// windows for kWatchSeconds.
Skips StartTogether(const std::string& clip, int count) {
  std::vector<std::unique_ptr<vgtest::TestWindow>> windows;
  std::vector<HSTREAM> streams;
  for (int i = 0; i < count; ++i) {
    windows.push_back(std::make_unique<vgtest::TestWindow>(kSmallWidth, kSmallHeight));
    // The windows overlap on the screen: each keeps its own pixels when covered.
    vgtest::video::KeepContentsWhenCovered(windows.back()->id());
    BASS_SetConfig(CONFIG_VIDEOWINDOW, windows.back()->id());
    HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (stream) streams.push_back(stream);
  }
  for (HSTREAM stream : streams) BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  std::vector<std::vector<bool>> seen(windows.size(), std::vector<bool>(300, false));
  const auto start = Clock::now();
  while (Ms(Clock::now() - start) < kWatchSeconds * 1000) {
    for (size_t w = 0; w < windows.size(); ++w) {
      const int shown = ShownNumber(*windows[w]);
      if (shown >= 0 && shown < 300) seen[w][shown] = true;
    }
  }
  Skips skips;
  for (const std::vector<bool>& numbers : seen) {
    const auto first = std::find(numbers.begin(), numbers.end(), true);
    const auto last = std::find(numbers.rbegin(), numbers.rend(), true).base();
    if (first == numbers.end()) continue;
    skips.shown += static_cast<int>(std::count(first, last, true));
    skips.skipped += static_cast<int>(std::count(first, last, false));
  }
  for (HSTREAM stream : streams) BASS_StreamFree(stream);
  return skips;
}

// `goal` names the goal the figures are held against, if any.
void Print(const char* what, std::vector<double> values, const char* goal = ", goal: median < 80 ms") {
  if (values.empty()) {
    std::printf("%-40s no figures\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("%-40s median %6.1f ms   min %6.1f   max %6.1f   (%zu%s)\n", what, values[values.size() / 2],
              values.front(), values.back(), values.size(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string clip = MakeClip("bench_first_picture_1080p30.mp4", 1920, 1080);
  const std::string small_clip = MakeClip("bench_first_picture_360p30.mp4", 640, 360);
  if (clip.empty() || small_clip.empty()) return 1;
  vgtest::TestWindow window(kWidth, kHeight);
  if (!window.ok()) {
    std::fprintf(stderr, "first_picture_bench: no X display\n");
    return 1;
  }
  if (!BASS_Init(0, 48000, 0, 0, nullptr)) return 1;
  if (!BASS_PluginLoad((vgtest::BinDir() + "/libvidgraph.so").c_str(), 0)) {
    std::fprintf(stderr, "first_picture_bench: loading the add-on failed with %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfig(CONFIG_VIDEOWINDOW, window.id());
  Figures figures;
  for (int i = 0; i < runs; ++i) Run(clip, window, &figures);
  std::printf("1080p30 H.264 + AAC, key frame every 2 s, shown at %d x %d; %d runs\n", kWidth, kHeight, runs);
  // The part of the first picture's wait that the host's thread spends inside the open.
  Print("open returns", figures.open_returns, "");
  Print("open -> first picture", figures.open);
  Print("seek -> picture at the target, paused", figures.seek_paused);
  Print("seek -> picture at the target, running", figures.seek_running);
  if (figures.misses) std::printf("pictures not seen within %d ms: %d\n", kTimeoutMs, figures.misses);
  std::printf("640 x 360 streams started together, each in a %d x %d window, first %.0f s (goal: none skipped)\n",
              kSmallWidth, kSmallHeight, kWatchSeconds);
  for (int count : {1, 4, 8}) {
    Skips total;
    for (int i = 0; i < runs; ++i) {
      const Skips run = StartTogether(small_clip, count);
      total.skipped += run.skipped;
      total.shown += run.shown;
    }
    std::printf("  %d stream(s): %d pictures skipped, %d shown, over %d runs\n", count, total.skipped, total.shown, runs);
  }
  BASS_Free();
  return 0;
}
