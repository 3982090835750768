// host_stress: the add-on driven hard, the way a host drives it, through the host library only.
//
//   1. opens and frees 1000 streams in a row;
//   2. keeps 8 streams open in 4 windows, playing, while the host's thread seeks them at random,
//      pauses and runs them, resizes their windows and re-fits them, and another thread reads their
//      audio the whole time;
//   3. destroys two of the windows while their streams play on, and frees those streams;
//   4. unloads the add-on while the other streams are open, playing and being read.
//
// It counts the process's threads, descriptors, X connections and resident memory after a warm-up
// (add-on loaded, one stream opened and freed) and again at the end, and exits with 1 when any count
// grew beyond its bound (see kBounds below) or a step failed; 0 otherwise. Not a test: run it by
// hand, also under AddressSanitizer and ThreadSanitizer builds (README, "Stress").
//
//   build/bench/host_stress [seconds of play, default 10]
//
// Needs an X display ($DISPLAY) and the ffmpeg command line, which makes the fixtures.

#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "vidgraph.h"
#include "fixtures.h"
#include "process_counts.h"
#include "utf_text.h"
#include "x11_window.h"

// ThreadSanitizer suppressions, read at start by the sanitizer runtime and unused otherwise. They name
// libraries, never our code:
// - libavutil, libavcodec: FFmpeg hands frames and packet buffers between its decoding threads and
//   ours under reference counts kept with C11 atomics, compiled into the system's uninstrumented
//   libraries where ThreadSanitizer cannot see them; it then reports a buffer allocated by one
//   thread (av_malloc) and freed by another (av_buffer_unref, av_frame_unref) as a race.
// - libXau: xcb_connect asks XauFileName for the authority file's name, which it keeps in a static
//   buffer without a lock, so the painter threads' connections race with this program's windows
//   inside libXau (both write the same path); no lock of ours can cover a host's connections.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libavutil.so\nrace:libavcodec.so\nrace:XauFileName\n";
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kStreamFlags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;
constexpr int kOpensInARow = 1000;
constexpr int kWindows = 4;
constexpr int kStreamsPerWindow = 2;
constexpr int kStreams = kWindows * kStreamsPerWindow;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// How much each count may grow from the warm-up to the end. Threads, descriptors and X connections
// must come back exactly; memory may grow by what allocators keep for reuse. Under a sanitizer the
// figure says little: AddressSanitizer holds 256 MiB of freed memory in quarantine and keeps its own
// caches, so the bound is wide there, and its leak check at exit stands in for it.
struct Bounds {
  int threads = 0;
  int descriptors = 0;
  int x_connections = 0;
  long rss_kib = kSanitized ? 1024 * 1024 : 64 * 1024;
} const kBounds;

// ---- What the process holds -------------------------------------------------------------------------

// Sockets of this process connected to an X server's socket (/tmp/.X11-unix/X<n>, also abstract).
int XConnectionCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(dir)) continue;
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX) continue;
    const size_t path_bytes = size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
    const std::string path(peer.sun_path, path_bytes);
    if (path.find(".X11-unix/X") != std::string::npos) ++count;
  }
  closedir(dir);
  return count;
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Counts {
  int threads, descriptors, x_connections;
  long rss_kib;
};

// Freed heap memory goes back to the system first, so that what is left is what is still held.
Counts Measure() {
  malloc_trim(0);
  return {vgtest::ThreadCount(), vgtest::DescriptorCount(), XConnectionCount(), ResidentKib()};
}

void PrintStep(const char* step) {
  const Counts now = Measure();
  std::printf("%-48s threads %3d, descriptors %3d, X connections %2d, RSS %7ld KiB\n", step, now.threads,
              now.descriptors, now.x_connections, now.rss_kib);
  std::fflush(stdout);
}

// ---- Fixtures ---------------------------------------------------------------------------------------

std::vector<std::string> Fixtures() {
  return {
      vgtest::MakeMedia("stress-h264-aac.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12 "
                        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=12 "
                        "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest"),
      vgtest::MakeMedia("stress-mpeg4-pcm.mkv",
                        "-f lavfi -i testsrc=size=176x144:rate=30:duration=12 "
                        "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=12 "
                        "-c:v mpeg4 -c:a pcm_s16le -shortest"),
  };
}


// ---- The run -------------------------------------------------------------------------------------

struct Tally {
  int failures = 0;
  long opens = 0, seeks = 0, refits = 0, toggles = 0;
  std::atomic<long long> bytes_read{0};
  std::atomic<long> reads{0};
};

void Fail(Tally& tally, const char* what, int code) {
  ++tally.failures;
  std::fprintf(stderr, "FAILED: %s (error %d)\n", what, code);
}

HSTREAM Open(const std::string& path, Tally& tally) {
  HSTREAM stream = BASS_StreamCreateFile(FALSE, vgtext::Utf8ToUtf16(path).c_str(), 0, 0, kStreamFlags | BASS_UNICODE);
  if (!stream) Fail(tally, "BASS_StreamCreateFile", BASS_ErrorGetCode());
  ++tally.opens;
  return stream;
}

// The streams the reader thread reads; 0 where none. Written by the host's thread.
std::array<std::atomic<HSTREAM>, kStreams> read_streams{};

// Reads every stream's audio as a decoding host would, until `stop`.
void ReadAll(const std::atomic<bool>& stop, Tally& tally) {
  std::vector<float> buffer(4096);
  while (!stop.load()) {
    for (const std::atomic<HSTREAM>& slot : read_streams) {
      const HSTREAM stream = slot.load();
      if (!stream) continue;
      const DWORD got = BASS_ChannelGetData(stream, buffer.data(), DWORD(buffer.size() * sizeof(float)));
      if (got != 0xFFFFFFFF) tally.bytes_read += got;
      ++tally.reads;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void OpenAndFreeInARow(const std::vector<std::string>& fixtures, Tally& tally) {
  for (int i = 0; i < kOpensInARow; ++i) {
    HSTREAM stream = Open(fixtures[i % fixtures.size()], tally);
    if (stream && !BASS_StreamFree(stream)) Fail(tally, "BASS_StreamFree", BASS_ErrorGetCode());
  }
}

// One random step of the host's thread on `stream` shown in `window`.
void RandomStep(std::mt19937& random, HSTREAM stream, vgtest::TestWindow& window, Tally& tally) {
  switch (random() % 4) {
    case 0: {
      const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
      if (length == ~QWORD{0} || length < 8) break;
      BASS_ChannelSetPosition(stream, (random() % length) & ~QWORD{7}, BASS_POS_BYTE);
      ++tally.seeks;
      break;
    }
    case 1:
      BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, float(random() % 12000));
      ++tally.seeks;
      break;
    case 2:
      if (window.ok()) window.Resize(160 + int(random() % 480), 120 + int(random() % 360));
      BASS_ChannelSetAttribute(stream, ATTRIB_RESIZE, float(window.id()));
      ++tally.refits;
      break;
    default:
      BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, random() % 4 ? 1.0f : 0.0f);
      ++tally.toggles;
      break;
  }
}

void PlayAndStir(std::vector<HSTREAM>& streams, std::vector<std::unique_ptr<vgtest::TestWindow>>& windows,
                 std::mt19937& random, double seconds, Tally& tally) {
  for (const auto end = Clock::now() + milliseconds(long(seconds * 1000)); Clock::now() < end;) {
    const size_t which = random() % streams.size();
    if (streams[which]) RandomStep(random, streams[which], *windows[which / kStreamsPerWindow], tally);
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void FreeStream(std::vector<HSTREAM>& streams, size_t which, Tally& tally) {
  read_streams[which] = 0;
  if (!BASS_StreamFree(streams[which])) Fail(tally, "BASS_StreamFree", BASS_ErrorGetCode());
  streams[which] = 0;
}

bool Report(const Counts& before, const Counts& after, const Tally& tally) {
  struct Row {
    const char* name;
    long before, after, bound;
  };
  const Row rows[] = {
      {"threads", before.threads, after.threads, kBounds.threads},
      {"descriptors", before.descriptors, after.descriptors, kBounds.descriptors},
      {"X connections", before.x_connections, after.x_connections, kBounds.x_connections},
      {"RSS (KiB)", before.rss_kib, after.rss_kib, kBounds.rss_kib},
  };
  bool within = tally.failures == 0;
  std::printf("%-14s %10s %10s %10s %12s\n", "", "before", "after", "growth", "bound");
  for (const Row& row : rows) {
    const bool ok = row.before >= 0 && row.after >= 0 && row.after - row.before <= row.bound;
    within = within && ok;
    std::printf("%-14s %10ld %10ld %10ld %12ld %s\n", row.name, row.before, row.after, row.after - row.before,
                row.bound, ok ? "ok" : "EXCEEDED");
  }
  std::printf("opens %ld, seeks %ld, re-fits %ld, play/pause %ld, reads %ld (%.1f MB), failed steps %d\n",
              tally.opens, tally.seeks, tally.refits, tally.toggles, tally.reads.load(),
              double(tally.bytes_read.load()) / 1e6, tally.failures);
  std::printf("%s\n", within ? "PASS" : "FAIL");
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  const double play_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::vector<std::string> fixtures = Fixtures();
  for (const std::string& fixture : fixtures)
    if (fixture.empty()) return 2;
  if (!BASS_Init(0, 48000, 0, 0, nullptr)) return 2;
  const std::string addon = vgtest::BinDir() + "/libvidgraph.so";
  const HPLUGIN plugin = BASS_PluginLoad(addon.c_str(), 0);
  if (!plugin) {
    std::fprintf(stderr, "cannot load %s: error %d\n", addon.c_str(), BASS_ErrorGetCode());
    return 2;
  }
  Tally tally;
  std::mt19937 random(14);

  // Warm-up: what stays loaded after the first stream (codecs, X extensions) counts as before.
  {
    vgtest::TestWindow window(320, 240);
    if (!window.ok()) return 2;
    BASS_SetConfig(CONFIG_VIDEOWINDOW, window.id());
    if (HSTREAM stream = Open(fixtures[0], tally)) BASS_StreamFree(stream);
    if (HSTREAM stream = Open(fixtures[1], tally)) BASS_StreamFree(stream);
  }
  const Counts before = Measure();
  PrintStep("warm-up");

  {
    vgtest::TestWindow window(320, 240);
    BASS_SetConfig(CONFIG_VIDEOWINDOW, window.id());
    const auto started = Clock::now();
    OpenAndFreeInARow(fixtures, tally);
    std::printf("%d opens and frees in a row: %.1f s\n", kOpensInARow,
                std::chrono::duration<double>(Clock::now() - started).count());
  }
  PrintStep("after the opens in a row");

  std::vector<std::unique_ptr<vgtest::TestWindow>> windows;
  std::vector<HSTREAM> streams(kStreams, 0);
  for (int w = 0; w < kWindows; ++w) {
    windows.push_back(std::make_unique<vgtest::TestWindow>(320, 240));
    BASS_SetConfig(CONFIG_VIDEOWINDOW, windows.back()->id());
    for (int s = 0; s < kStreamsPerWindow; ++s) {
      const size_t which = size_t(w * kStreamsPerWindow + s);
      streams[which] = Open(fixtures[which % fixtures.size()], tally);
      BASS_ChannelSetAttribute(streams[which], ATTRIB_PLAY, 1.0f);
      read_streams[which] = streams[which];
    }
  }
  std::atomic<bool> stop_reading{false};
  std::thread reader(ReadAll, std::cref(stop_reading), std::ref(tally));

  PlayAndStir(streams, windows, random, play_seconds, tally);
  PrintStep("8 streams in 4 windows, stirred");

  windows[0]->Destroy();
  windows[1]->Destroy();
  PlayAndStir(streams, windows, random, 2.0, tally);
  for (size_t which = 0; which < 2 * kStreamsPerWindow; ++which) FreeStream(streams, which, tally);
  PrintStep("2 windows destroyed mid-play, their streams freed");

  // The reader goes on reading the streams that the unload frees under it.
  if (!BASS_PluginFree(plugin)) Fail(tally, "BASS_PluginFree", BASS_ErrorGetCode());
  for (size_t which = 2 * kStreamsPerWindow; which < streams.size(); ++which) {
    BASS_CHANNELINFO info;
    if (BASS_ChannelGetInfo(streams[which], &info)) Fail(tally, "a stream outlived its add-on", 0);
  }
  PrintStep("add-on unloaded with 4 streams open");
  stop_reading = true;
  reader.join();
  for (std::atomic<HSTREAM>& slot : read_streams) slot = 0;
  windows.clear();

  const Counts after = Measure();
  const bool within = Report(before, after, tally);
  BASS_Free();
  return within ? 0 : 1;
}
