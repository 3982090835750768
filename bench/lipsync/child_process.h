// Starting programs without a shell (arguments go as they are, so no word of them is ever read as
// shell syntax) and waiting for them. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lipsync {

struct Child {
  pid_t pid = -1;      // -1 when the program could not be started
  int stdout_fd = -1;  // the read end of its standard output, when asked for; else -1
};

// Starts `args` (args[0] searched on PATH). With `read_output` its standard output comes back
// through a pipe (the caller reads and closes stdout_fd); else it goes to /dev/null.
Child Spawn(const std::vector<std::string>& args, bool read_output);

// Waits for `pid`; true when it exited with status 0.
bool WaitSucceeded(pid_t pid);

}  // namespace lipsync
