// demoplayer_bench [clip]: CPU seconds spent playing a 10 s 1080p30 H.264 + AAC clip the way the demo
// plays it (the host library with the video add-on, a 640 x 360 video window, the sound-server
// output pulling a mixer), and, in the same run, CPU seconds of ffplay playing the same clip in a
// 640 x 360 window on the same sound server. Needs a display and a sound server (scripts/with-test-servers).
// Goal: the demo's way at most 0.8 times ffplay's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bass.h"
#include "vidgraph.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "fixtures.h"
#include "x11_window.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

HSTREAM mixer = 0;

DWORD Feed(void* buffer, DWORD length, void*) { return BASS_ChannelGetData(mixer, buffer, length); }

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

fs::path ExecutableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string MakeClip() {
  const fs::path dir = fs::path(ExecutableDir()) / ".." / "fixtures";
  fs::create_directories(dir);
  const fs::path clip = dir / "bench_1080p30_h264_aac_10s.mp4";
  if (fs::exists(clip)) return clip;
  const fs::path partial = dir / ("bench_partial_" + std::to_string(getpid()) + ".mp4");
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -c:a aac -b:a 128k -shortest '" + partial.string() + "'";
  if (vgtest::RunCommand(command) != 0) return "";
  fs::rename(partial, clip);
  return clip;
}

bool Fail(const char* step) {
  std::fprintf(stderr, "demoplayer_bench: %s failed with BASS error %d\n", step, BASS_ErrorGetCode());
  return false;
}

// Sets up the host library as the demo does, then plays `clip` to its end; CPU seconds of the whole
// process from the file's opening to its end.
bool PlayAsTheDemo(const std::string& clip, double* cpu_seconds, double* wall_seconds) {
  vgtest::TestWindow window(kWidth, kHeight);
  if (!window.ok()) return Fail("opening the display");
  if (!BASS_Init(0, 44100, 0, window.id(), nullptr)) return Fail("BASS_Init");
  const std::string add_on = (ExecutableDir() / ".." / "bin" / "libvidgraph.so").string();
  if (!BASS_PluginLoad(add_on.c_str(), 0)) return Fail("loading the add-on");
  if (!BASS_SetConfig(CONFIG_VIDEOWINDOW, window.id())) return Fail("naming the video window");
  if (!BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0.0f, Feed, nullptr)) return Fail("BASS_WASAPI_Init");
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  mixer = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!mixer || !BASS_WASAPI_Start()) return Fail("starting the output");

  const double cpu_before = ProcessCpuSeconds();
  const auto wall_before = std::chrono::steady_clock::now();
  const HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE);
  if (!stream) return Fail("opening the clip");
  if (!BASS_Mixer_StreamAddChannel(mixer, stream, 0)) return Fail("adding the clip to the mixer");
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  const auto give_up = wall_before + std::chrono::seconds(30);
  while (BASS_ChannelGetPosition(stream, BASS_POS_BYTE) + BASS_ChannelSeconds2Bytes(stream, 0.05) < length &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *cpu_seconds = ProcessCpuSeconds() - cpu_before;
  *wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  BASS_StreamFree(stream);
  BASS_WASAPI_Stop(TRUE);
  return true;
}

// Runs ffplay on `clip` in a 640 x 360 window until the clip ends; its CPU seconds.
bool PlayWithFfplay(const std::string& clip, double* cpu_seconds, double* wall_seconds) {
  const std::string width = std::to_string(kWidth), height = std::to_string(kHeight);
  const char* argv[] = {"ffplay", "-autoexit", "-loglevel", "error", "-x", width.c_str(), "-y", height.c_str(),
                        clip.c_str(), nullptr};
  const auto wall_before = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu_seconds = CpuSeconds(usage);
  *wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string clip = argc > 1 ? argv[1] : MakeClip();
  if (clip.empty()) {
    std::fprintf(stderr, "demoplayer_bench: could not make the clip\n");
    return 1;
  }
  double demo_cpu = 0, demo_wall = 0, ffplay_cpu = 0, ffplay_wall = 0;
  if (!PlayAsTheDemo(clip, &demo_cpu, &demo_wall)) return 1;
  if (!PlayWithFfplay(clip, &ffplay_cpu, &ffplay_wall)) {
    std::fprintf(stderr, "demoplayer_bench: ffplay failed\n");
    return 1;
  }
  std::printf("clip: %s (10 s, 1920x1080 30 fps H.264 + AAC), window 640x360\n", clip.c_str());
  std::printf("demo way (host library + add-on + output): %6.2f CPU s over %5.2f s\n", demo_cpu, demo_wall);
  std::printf("ffplay:                                     %6.2f CPU s over %5.2f s\n", ffplay_cpu, ffplay_wall);
  std::printf("ratio demo/ffplay: %.2f (goal: at most 0.80)\n", demo_cpu / ffplay_cpu);
  return 0;
}
