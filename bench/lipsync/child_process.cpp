/*
 * Launches programs with posix_spawnp, optionally piping their standard output back to the caller,
 * and reaps them by pid to learn how they ended.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lipsync {

Child Spawn(const std::vector<std::string>& args, bool read_output) {
  Child child;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of other children spawned meanwhile; the dup2 copy on
  // stdout lacks the flag and survives exec.
  if (read_output && pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (read_output) {
    // While the parent held this write end, a reader of stdout_fd would never see end of file.
    close(pipe_fds[1]);
    if (child.pid > 0) {
      child.stdout_fd = pipe_fds[0];
    } else {
      close(pipe_fds[0]);
    }
  }
  return child;
}

bool WaitSucceeded(pid_t pid) {
  int status = 0;
  // Death by a signal fails WIFEXITED, so it counts as failure.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lipsync
