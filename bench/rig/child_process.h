// Starting programs without a shell (arguments go as they are, so no word of them is ever read as
// shell syntax) and waiting for them. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

struct Child {
  pid_t pid = -1;      // -1 when the program could not be started
  int stdout_fd = -1;  // the read end of its output, when asked for; else -1
};

// What becomes of a child's output: dropped (/dev/null), or read by the caller through a pipe
// (standard output alone, or standard output and standard error together).
enum class ChildOutput { kDropped, kRead, kReadWithErrors };

// Starts `args` (args[0] searched on PATH). When its output is read, the caller reads and closes
// stdout_fd.
Child Spawn(const std::vector<std::string>& args, ChildOutput output);

// Reads the child's output until it closes it; kills the child when `deadline_ns` (monotonic
// clock) passes first, so that a hung program never keeps the caller waiting.
std::string ReadUntilEnd(const Child& child, int64_t deadline_ns);

// What a process that has ended used, as the kernel counts it.
struct ProcessUsage {
  double cpu_seconds = 0;  // user + system
  double peak_rss_mib = 0;  // the most resident memory it held at once
};

// Waits for `pid`; true when it exited with status 0. `usage`, when given, gets what it used.
bool WaitSucceeded(pid_t pid, ProcessUsage* usage = nullptr);

// True when `program` is found on PATH.
bool OnPath(const std::string& program);

}  // namespace rig
