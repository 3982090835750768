// Figures for the file source in a graph, each printed beside its peer. A sample's arrival is when
// it reaches the renderer's Receive, before the renderer waits for its time on the clock.
//   - CPU to decode 10 s of 1080p30 H.264 + AAC through the graph into null renderers, against
//     `ffmpeg -i FILE -f null -` on the same file (goal: at most 1.1 times);
//   - time from RenderFile to the first sample at each renderer (goal: under 100 ms);
//   - time from SetPositions to the first sample at the target, key frame every 2 s (goal: under
//     100 ms), over targets spread across the file; the same for audio alone in MP3 and in Opus,
//     whose decoders start from a pre-roll before the target;
//   - time for RenderFile of a recording without a stated length (a 60 s WebM written through a
//     pipe: no duration, no cues), whose length is measured from its last bytes, against the same
//     recording with its length and cues (goal: at most 50 ms more); the same for a 60 s MP3 whose
//     frames are counted, against a WAV of the same sound, whose length is stated.
// Run: dshow_source_bench [runs]   (fixtures go to VG_FIXTURE_DIR or /tmp/vg-fixtures)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter_registry.h"
#include "fixtures.h"
#include "test_renderer.h"
#include "utf_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using vgtest::TestRenderer;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


struct Graph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  TestRenderer* audio = nullptr;
  TestRenderer* video = nullptr;
  ComPtr<IBaseFilter> audio_filter, video_filter;

  explicit Graph(TestRenderer::Pace pace) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.PutVoid());
    control = builder.As<IMediaControl>();
    seeking = builder.As<IMediaSeeking>();
    audio_filter = TestRenderer::Make(TestRenderer::Accepts::kAudio, pace, &audio);
    video_filter = TestRenderer::Make(TestRenderer::Accepts::kVideo, pace, &video);
    audio->KeepData(false);
    video->KeepData(false);
    builder->AddFilter(audio_filter.get(), u"audio");
    builder->AddFilter(video_filter.get(), u"video");
  }
  ~Graph() {
    if (control) control->Stop();
  }
};

// CPU of the whole process from Run to the end of both streams, null renderers.
double GraphDecodeCpu(const std::string& path) {
  Graph graph(TestRenderer::Pace::kAtOnce);
  if (graph.builder->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr) != S_OK) return -1;
  double before = CpuSeconds(RUSAGE_SELF);
  graph.control->Run();
  graph.audio->WaitForEnd(600000);
  graph.video->WaitForEnd(600000);
  return CpuSeconds(RUSAGE_SELF) - before;
}

double CommandLineDecodeCpu(const std::string& path) {
  double before = CpuSeconds(RUSAGE_CHILDREN);
  std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f null - >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

void RenderToFirstSample(const std::string& path, std::vector<double>* audio_ms, std::vector<double>* video_ms,
                         std::vector<double>* render_ms) {
  Graph graph(TestRenderer::Pace::kClock);
  auto start = Clock::now();
  if (graph.builder->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr) != S_OK) return;
  render_ms->push_back(Ms(Clock::now() - start));
  graph.control->Run();
  graph.audio->WaitForSamples(1, 10000);
  graph.video->WaitForSamples(1, 10000);
  audio_ms->push_back(Ms(graph.audio->FirstReceived() - start));
  video_ms->push_back(Ms(graph.video->FirstReceived() - start));
}

// `video_ms` null: the file has audio only.
void SeekToFirstSample(const std::string& path, std::vector<double>* audio_ms, std::vector<double>* video_ms) {
  Graph graph(TestRenderer::Pace::kClock);
  HRESULT rendered = graph.builder->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr);
  if (rendered != S_OK && !(rendered == VFW_S_PARTIAL_RENDER && !video_ms)) return;
  graph.control->Run();
  (video_ms ? graph.video : graph.audio)->WaitForSamples(3, 10000);
  // Targets between key frames (every 2 s), so each seek decodes from the key frame before.
  for (LONGLONG target : {15'000'000LL, 51'000'000LL, 27'500'000LL, 83'000'000LL, 5'000'000LL, 69'900'000LL,
                          39'000'000LL, 61'000'000LL}) {
    graph.audio->ClearSamples();
    graph.video->ClearSamples();
    auto start = Clock::now();
    LONGLONG position = target;
    graph.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    graph.audio->WaitForSamples(1, 10000);
    audio_ms->push_back(Ms(graph.audio->FirstReceived() - start));
    if (!video_ms) continue;
    graph.video->WaitForSamples(1, 10000);
    video_ms->push_back(Ms(graph.video->FirstReceived() - start));
  }
}

// Time for RenderFile alone, one figure per run.
std::vector<double> RenderTimes(const std::string& path, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Graph graph(TestRenderer::Pace::kClock);
    auto start = Clock::now();
    if (FAILED(graph.builder->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr))) return {};
    times.push_back(Ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times;
}

void PrintOpenCost(const char* what, const std::string& measured, const std::string& stated, int runs) {
  const std::vector<double> with = RenderTimes(stated, runs), without = RenderTimes(measured, runs);
  if (with.empty() || without.empty()) {
    std::printf("%-44s no figures\n", what);
    return;
  }
  const double median_with = with[with.size() / 2], median_without = without[without.size() / 2];
  std::printf("%-44s %7.1f ms against %7.1f ms: %+6.1f ms   (goal < +50 ms)\n", what, median_without, median_with,
              median_without - median_with);
}

void PrintSpread(const char* what, std::vector<double> values, double goal) {
  if (values.empty()) {
    std::printf("%-44s no figures\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("%-44s median %7.1f ms   max %7.1f ms   (goal < %.0f ms)\n", what, values[values.size() / 2],
              values.back(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  CoInitialize(nullptr);
  if (dshow::Sources().empty()) {
    std::fprintf(stderr, "no file source registered\n");
    return 1;
  }
  std::printf("making the 10 s 1080p30 H.264 + AAC file (key frame every 2 s)...\n");
  const std::string path = vgtest::MakeMedia(
      "bench_1080p30_h264_aac.mp4",
      "-f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
      "-c:v libx264 -preset veryfast -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2");
  if (path.empty()) return 1;

  std::vector<double> graph_cpu, ffmpeg_cpu;
  for (int i = 0; i < runs; ++i) {
    graph_cpu.push_back(GraphDecodeCpu(path));
    ffmpeg_cpu.push_back(CommandLineDecodeCpu(path));
  }
  std::sort(graph_cpu.begin(), graph_cpu.end());
  std::sort(ffmpeg_cpu.begin(), ffmpeg_cpu.end());
  const double graph_median = graph_cpu[runs / 2], ffmpeg_median = ffmpeg_cpu[runs / 2];
  std::printf("CPU, decode 10 s 1080p30 H.264 + AAC:\n");
  std::printf("  graph into null renderers    %6.2f s (median of %d)\n", graph_median, runs);
  std::printf("  ffmpeg -i FILE -f null -     %6.2f s (median of %d)\n", ffmpeg_median, runs);
  std::printf("  ratio                        %6.2f   (goal <= 1.10)\n", graph_median / ffmpeg_median);

  std::vector<double> render_audio, render_video, render_only, seek_audio, seek_video;
  for (int i = 0; i < runs; ++i) RenderToFirstSample(path, &render_audio, &render_video, &render_only);
  PrintSpread("RenderFile alone", render_only, 100);
  for (int i = 0; i < runs; ++i) SeekToFirstSample(path, &seek_audio, &seek_video);
  PrintSpread("RenderFile -> first sample, audio renderer", render_audio, 100);
  PrintSpread("RenderFile -> first sample, video renderer", render_video, 100);
  PrintSpread("SetPositions -> first sample, audio", seek_audio, 100);
  PrintSpread("SetPositions -> first sample, video", seek_video, 100);
  struct AudioOnly {
    const char* label;
    const char* name;
    const char* codec;
  };
  for (const AudioOnly& file : {AudioOnly{"SetPositions -> first sample, MP3", "bench-seek.mp3", "-c:a libmp3lame"},
                                AudioOnly{"SetPositions -> first sample, Opus", "bench-seek.webm", "-c:a libopus"}}) {
    const std::string audio_path =
        vgtest::MakeMedia(file.name, std::string("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 ") +
                                         "-ac 2 " + file.codec);
    std::vector<double> seek_only;
    for (int i = 0; i < runs; ++i) SeekToFirstSample(audio_path, &seek_only, nullptr);
    PrintSpread(file.label, seek_only, 100);
  }
  const std::string recording =
      "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 "
      "-c:v libvpx -deadline realtime -cpu-used 8 -c:a libopus -f webm";
  const std::string stated = vgtest::MakeMedia("bench-open-stated.webm", recording);
  const std::string live = vgtest::MakeFile("bench-open-live.webm",
                                            "ffmpeg -nostdin -v error -y " + recording + " - > \"$out\"");
  PrintOpenCost("RenderFile, WebM without length, median", live, stated, std::max(runs, 5));
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -ac 2 ";
  PrintOpenCost("RenderFile, MP3 (frames counted), median", vgtest::MakeMedia("bench-open.mp3", tone + "-c:a libmp3lame"),
                vgtest::MakeMedia("bench-open.wav", tone), std::max(runs, 5));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this process: %ld MB\n", usage.ru_maxrss / 1024);
  return 0;
}
