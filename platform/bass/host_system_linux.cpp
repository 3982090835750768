/*
 * Implements the host calls with POSIX calls and the raw futex system call. Files are descriptors
 * widened to FileHandle, modules are dlopen's pointers, and sleepers and wakers meet on the
 * address of the caller's atomic word.
 */
#include "host_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace bass_internal::host_system {

FileHandle OpenForReading(const std::string& utf8) {
  int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // A read-only open succeeds on a folder, so the type is checked here, on the descriptor already
  // held rather than on the path.
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd < 0 ? kNoFile : fd;
}

void CloseFile(FileHandle file) { ::close(static_cast<int>(file)); }

void* LoadModule(const std::string& utf8) { return ::dlopen(utf8.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* ModuleExport(void* module, const char* name) { return ::dlsym(module, name); }

void UnloadModule(void* module) { ::dlclose(module); }

// The word is a futex word: a writer wakes the sleepers with no lock in user space.
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void WaitWhileEqual(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::nanoseconds timeout) {
  const timespec relative{static_cast<time_t>(timeout.count() / 1000000000),
                          static_cast<long>(timeout.count() % 1000000000)};
  // The kernel compares the word with seen and goes to sleep as one step, so a change made just
  // before is not slept through.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
}

void WakeWaiters(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace bass_internal::host_system
