/*
 * Starts programs, collects their output and reports how they ended. The functions share no state;
 * a Child carries the pid and pipe from one to the next. The order is Spawn, then ReadUntilEnd if
 * the output is piped, then WaitSucceeded, because a child stuck on a full pipe cannot exit.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "mono_clock.h"

namespace rig {
namespace {

double Seconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

}  // namespace

Child Spawn(const std::vector<std::string>& args, ChildOutput output) {
  Child child;
  const bool read = output != ChildOutput::kDropped;
  int pipe_fds[2] = {-1, -1};
  // Made before the file actions, so a failure here has nothing to release.
  if (read && pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (output == ChildOutput::kReadWithErrors) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (read) {
    // With this copy open, the reader would never see the end of the output. If the start failed,
    // the read end is closed as well and stdout_fd stays -1.
    close(pipe_fds[1]);
    if (child.pid > 0) {
      child.stdout_fd = pipe_fds[0];
    } else {
      close(pipe_fds[0]);
    }
  }
  return child;
}

std::string ReadUntilEnd(const Child& child, int64_t deadline_ns) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd ready{child.stdout_fd, POLLIN, 0};
    const int64_t left_ms = std::max<int64_t>(0, (deadline_ns - MonotonicNs()) / 1'000'000);
    // Waits at most a second at a time before looking at the clock again: 2500 ms left becomes
    // waits of 1000, 1000 and about 500.
    if (poll(&ready, 1, int(std::min<int64_t>(left_ms, 1000))) == 0) {
      if (MonotonicNs() < deadline_ns) continue;
      std::fprintf(stderr, "%s: a player did not end in time; ending it\n", program_invocation_short_name);
      // Only kills; the caller must still reap the child with WaitSucceeded. The text read so far
      // is returned.
      kill(child.pid, SIGKILL);
      break;
    }
    const ssize_t got = read(child.stdout_fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, size_t(got));
  }
  close(child.stdout_fd);
  return text;
}

bool WaitSucceeded(pid_t pid, ProcessUsage* usage) {
  int status = 0;
  rusage used{};
  // wait4 gives the usage of this one child, where getrusage would add up all children waited for.
  // It is filled in for failed programs too.
  if (wait4(pid, &status, 0, &used) != pid) return false;
  if (usage) {
    usage->cpu_seconds = Seconds(used.ru_utime) + Seconds(used.ru_stime);
    usage->peak_rss_mib = double(used.ru_maxrss) / 1024;  // the kernel counts KiB
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace rig
