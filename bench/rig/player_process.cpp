/*
 * Runs the players as child processes and returns when they opened, played and sought. The host
 * under test and the reference are this same program started again through RunSelf, which reads
 * the event lines they print. mpv prints no such lines, so RunMpv steers it over its IPC socket
 * and takes the times itself. Both ways use the monotonic clock, so their times compare directly.
 */
#include "player_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "clip.h"
#include "mono_clock.h"

namespace rig {
namespace {

// A player that has not ended this long after its run should have is ended, so that a hung player
// never keeps the rig waiting.
constexpr int64_t kGraceNs = 30'000'000'000;

// Reads a word and a number at a time. A seek line has a third field, which must be consumed here
// or the next round would take it for a word. Hold and resume lines are read and dropped.
void ParseEvents(const std::string& text, PlayerEvents* events) {
  std::istringstream lines(text);
  std::string word;
  long long ns = 0;
  while (lines >> word >> ns) {
    if (word == "open") events->open_ns = ns;
    if (word == "play") events->play_ns = ns;
    if (word == "seek") {
      int frame = 0;
      lines >> frame;
      events->seeks.push_back({ns, frame});
    }
  }
}

// Runs this program with `args` after its name, to its end (expected `seconds` from now), and reads
// the events it wrote.
PlayerEvents RunSelf(const std::vector<std::string>& args, int seconds) {
  // A 60 s run gets 90 s: its own length plus the grace, which also has to cover the child's
  // start-up.
  const int64_t deadline_ns = MonotonicNs() + int64_t(seconds) * 1'000'000'000 + kGraceNs;
  std::vector<std::string> command = {std::filesystem::read_symlink("/proc/self/exe").string()};
  command.insert(command.end(), args.begin(), args.end());
  PlayerEvents events;
  const Child child = Spawn(command, ChildOutput::kRead);
  if (child.pid < 0) {
    events.error = "could not start " + command[0];
    return events;
  }
  // The output is read to its end before the child is waited for; the other way round, a child
  // blocked on a full pipe would never exit.
  ParseEvents(ReadUntilEnd(child, deadline_ns), &events);
  events.ok = WaitSucceeded(child.pid, &events.usage);
  if (!events.ok) events.error = command[1] + " " + (args.size() > 1 ? args[1] : "") + " failed (see its messages)";
  return events;
}

// The process id and index keep apart the sockets of several players and of rigs running at once.
std::string MpvSocketPath(int index) {
  return "/tmp/bench_mpv_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".sock";
}

// mpv idle, with its window and its IPC socket; the clip comes later by loadfile, so that the
// open is timed as a host's open is, without mpv's own start-up.
// `volume`: linear gain of the sound.
std::vector<std::string> MpvCommand(uint32_t window, const std::string& socket_path, float volume) {
  // mpv's volume option is cubic: 100 * gain^(1/3).
  const long cubic = std::lround(100 * std::cbrt(volume));
  // A gain of 0.25 has a cube root of about 0.63, so mpv is given 63; full gain gives 100.
  return {"mpv", "--no-config", "--really-quiet", "--idle=yes", "--wid=" + std::to_string(window), "--vo=x11",
          "--ao=pulse", "--hwdec=no", "--osc=no", "--osd-level=0", "--no-input-default-bindings",
          "--volume=" + std::to_string(cubic), "--input-ipc-server=" + socket_path};
}

// Connects to mpv's IPC socket, which appears once mpv has started; -1 after a few seconds without.
int ConnectMpv(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the zeroed last byte as terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // 200 tries 50 ms apart, about 10 s in all. Each uses a new socket, because the state of one
  // whose connect failed is unspecified.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Escapes quotes and backslashes, so that a clip path containing them does not end the JSON string
// early.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// mpv takes one JSON command per line, so the newline is what completes it. True means the whole
// line was written, not that mpv carried it out; an `fd` of -1 gives false.
bool SendMpv(int fd, const std::string& command) {
  const std::string line = "{\"command\":" + command + "}\n";
  return fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
}

// Frame 45 becomes 1.500000 s. "exact" makes mpv decode up to that time instead of stopping at a
// key frame, which may lie up to 2 s away.
std::string SeekCommand(int frame) {
  char command[96];
  std::snprintf(command, sizeof command, "[\"seek\",%.6f,\"absolute+exact\"]", double(frame) / kClipFps);
  return command;
}

struct Mpv {
  pid_t pid = -1;
  std::string socket_path;
  int fd = -1;
};

// Copes with a player that was not started or not connected. The pid check matters: kill with -1
// would signal every process the user may signal. The wait reaps the child.
void EndMpv(const Mpv& mpv) {
  if (mpv.fd >= 0) close(mpv.fd);
  if (mpv.pid > 0) {
    kill(mpv.pid, SIGTERM);
    waitpid(mpv.pid, nullptr, 0);
  }
  std::filesystem::remove(mpv.socket_path);
}

}  // namespace

PlayerEvents RunHostProcess(const HostOptions& options) {
  std::vector<std::string> args = {"--host"};
  const std::vector<std::string> words = HostArguments(options);
  args.insert(args.end(), words.begin(), words.end());
  return RunSelf(args, options.seconds);
}

PlayerEvents RunReferenceProcess(uint32_t window, int seconds) {
  return RunSelf({"--reference", std::to_string(window), std::to_string(seconds)}, seconds);
}

bool MpvInstalled() {
  const Child child = Spawn({"mpv", "--version"}, ChildOutput::kDropped);
  return child.pid > 0 && WaitSucceeded(child.pid);
}

// All players are started before the first connection is awaited, so they start up side by side. A
// failure is noted but does not cut the run short.
PlayerEvents RunMpv(const WindowClips& clips, const std::vector<uint32_t>& windows, int seconds,
                    const std::vector<int>& seek_frames, int seek_interval_ms) {
  std::vector<Mpv> players(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    players[i].socket_path = MpvSocketPath(int(i));
    const float volume = i == 0 ? 1.0f : kOtherStreamsVolume;
    players[i].pid = Spawn(MpvCommand(windows[i], players[i].socket_path, volume), ChildOutput::kDropped).pid;
  }
  PlayerEvents events;
  events.ok = true;
  for (Mpv& mpv : players) {
    mpv.fd = mpv.pid > 0 ? ConnectMpv(mpv.socket_path) : -1;
    events.ok = events.ok && mpv.fd >= 0;
  }
  // One time serves for both, since mpv is not paused and plays a file as soon as it is loaded.
  events.open_ns = events.play_ns = MonotonicNs();
  for (size_t i = 0; i < players.size(); ++i) {
    // The send stands left of the && so that it still happens after an earlier failure.
    events.ok = SendMpv(players[i].fd, "[\"loadfile\"," + JsonString(clips.ForWindow(i)) + "]") && events.ok;
  }
  int64_t next_ns = events.open_ns;
  for (int frame : seek_frames) {
    next_ns += int64_t(seek_interval_ms) * 1'000'000;
    SleepUntilNs(next_ns);
    events.seeks.push_back({MonotonicNs(), frame});
    // Seeks go to the first window's player alone, as in the host under test.
    events.ok = SendMpv(players.front().fd, SeekCommand(frame)) && events.ok;
  }
  SleepUntilNs(events.open_ns + int64_t(seconds) * 1'000'000'000);
  for (const Mpv& mpv : players) EndMpv(mpv);
  if (!events.ok) events.error = "mpv did not start or took no command through its IPC socket";
  return events;
}

}  // namespace rig
