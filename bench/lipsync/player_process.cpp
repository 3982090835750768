/*
 * Runs the players being measured as separate processes and returns the times at which they
 * opened, played and sought. The host and the reference are this same program started again with
 * other arguments; they write their events to standard output, which RunSelf reads and parses. mpv
 * writes no such events, so RunMpv drives it through its socket and takes the times itself, just
 * before it sends each command.
 */
#include "player_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "clip.h"
#include "mono_clock.h"

namespace lipsync {
namespace {

struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // -1 when the child's output is not read
};

// The pointers borrow the strings of `args`, which must outlive the call that uses them. The
// closing null is how posix_spawnp finds the end.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `args` (searched on PATH); its standard output comes back through a pipe when asked.
Child Spawn(const std::vector<std::string>& args, bool read_output) {
  Child child;
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_output) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    // Only standard output is dropped; standard error is still inherited, so the child's messages
    // reach the user.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv = Argv(args);
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (read_output) {
    // While this process held a write end, ReadAll would never see the end of the output.
    close(pipe_fds[1]);
    child.stdout_fd = pipe_fds[0];
  }
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(fd);
  return text;
}

// Also reaps the child. Death by a signal counts as failure, as does any nonzero status.
bool WaitSucceeded(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads a word and a time in ns, with a frame number after "seek": "open 100 play 250 seek 900 30"
// gives one seek at 900 to frame 30. Line breaks count as plain white space, and parsing stops at
// the first pair that does not fit.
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

// Runs this program with `args` after its name, to its end, and reads the events it wrote.
PlayerEvents RunSelf(const std::vector<std::string>& args) {
  // An absolute path, so the PATH search is skipped and the very program now running is started.
  std::vector<std::string> command = {std::filesystem::read_symlink("/proc/self/exe").string()};
  command.insert(command.end(), args.begin(), args.end());
  PlayerEvents events;
  const Child child = Spawn(command, true);
  if (child.pid < 0) {
    events.error = "could not start " + command[0];
    return events;
  }
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  ParseEvents(ReadAll(child.stdout_fd), &events);
  events.ok = WaitSucceeded(child.pid);
  if (!events.ok) events.error = command[1] + " " + (args.size() > 1 ? args[1] : "") + " failed (see its messages)";
  return events;
}

// The process id keeps two benches running at once apart, the index the players of one run.
std::string MpvSocketPath(int index) {
  return "/tmp/lipsync_bench_mpv_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".sock";
}

// mpv idle, with its window and its IPC socket; the clip comes later by loadfile, so that the
// open is timed as a host's open is, without mpv's own start-up.
std::vector<std::string> MpvCommand(uint32_t window, const std::string& socket_path) {
  return {"mpv", "--no-config", "--really-quiet", "--idle=yes", "--wid=" + std::to_string(window), "--vo=x11",
          "--ao=pulse", "--hwdec=no", "--osc=no", "--osd-level=0", "--no-input-default-bindings",
          "--input-ipc-server=" + socket_path};
}

// Connects to mpv's IPC socket, which appears once mpv has started; -1 after a few seconds without.
int ConnectMpv(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is not copied over, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // 200 tries, 50 ms apart, make about 10 s. Each try takes a new socket, as one whose connect
  // failed is not portably reusable.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool SendMpv(int fd, const std::string& command) {
  // mpv's IPC takes one JSON command per line, so the newline is what completes it.
  const std::string line = "{\"command\":" + command + "}\n";
  // A player that never connected has fd -1 and simply fails here; a partial write counts as
  // failure too.
  return fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
}

std::string SeekCommand(int frame) {
  // The target is in seconds: frame kClipFps becomes 1.000000. "exact" makes mpv decode up to that
  // time instead of stopping at a key frame.
  char command[96];
  std::snprintf(command, sizeof command, "[\"seek\",%.6f,\"absolute+exact\"]", double(frame) / kClipFps);
  return command;
}

struct Mpv {
  pid_t pid = -1;
  std::string socket_path;
  int fd = -1;
};

void EndMpv(const Mpv& mpv) {
  if (mpv.fd >= 0) close(mpv.fd);
  // The guard matters: kill with pid -1 would signal every process this user may signal.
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
  return RunSelf(args);
}

PlayerEvents RunReferenceProcess(uint32_t window, int seconds) {
  return RunSelf({"--reference", std::to_string(window), std::to_string(seconds)});
}

bool MpvInstalled() {
  const Child child = Spawn({"mpv", "--version"}, false);
  // The pid is checked first, since waitpid on -1 would wait for any child.
  return child.pid > 0 && WaitSucceeded(child.pid);
}

PlayerEvents RunMpv(const std::string& clip, const std::vector<uint32_t>& windows, int seconds,
                    const std::vector<int>& seek_frames, int seek_interval_ms) {
  std::vector<Mpv> players(windows.size());
  // All players are started before any is connected to, so their start-ups overlap.
  for (size_t i = 0; i < windows.size(); ++i) {
    players[i].socket_path = MpvSocketPath(int(i));
    players[i].pid = Spawn(MpvCommand(windows[i], players[i].socket_path), false).pid;
  }
  PlayerEvents events;
  events.ok = true;
  for (Mpv& mpv : players) {
    mpv.fd = mpv.pid > 0 ? ConnectMpv(mpv.socket_path) : -1;
    events.ok = events.ok && mpv.fd >= 0;
  }
  // One time serves for both, because mpv begins to play on loadfile without a separate command.
  // It is taken once every player has been tried for a connection.
  events.open_ns = events.play_ns = MonotonicNs();
  // SendMpv stands left of && so that the remaining players still get the clip after one has
  // failed.
  for (const Mpv& mpv : players) events.ok = SendMpv(mpv.fd, "[\"loadfile\"," + JsonString(clip) + "]") && events.ok;
  int64_t next_ns = events.open_ns;
  for (int frame : seek_frames) {
    // Counted from the open and not from the last send, so delays do not add up: with 500 ms the
    // seeks are due at 500, 1000 and 1500 ms.
    next_ns += int64_t(seek_interval_ms) * 1'000'000;
    SleepUntilNs(next_ns);
    events.seeks.push_back({MonotonicNs(), frame});
    // Only the first player seeks, which matches Analyse, where seeks are judged on the first
    // window.
    events.ok = SendMpv(players.front().fd, SeekCommand(frame)) && events.ok;
  }
  SleepUntilNs(events.open_ns + int64_t(seconds) * 1'000'000'000);
  for (const Mpv& mpv : players) EndMpv(mpv);
  if (!events.ok) events.error = "mpv did not start or took no command through its IPC socket";
  return events;
}

}  // namespace lipsync
