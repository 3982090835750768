// The few operating-system calls that libbass makes: open a file for reading, load a plug-in module,
// and sleep on a 32-bit word until another thread changes it. One implementation per platform:
// host_system_linux.cpp (POSIX, futex) and host_system_windows.cpp (Win32).
//
// Threads: every function may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace bass_internal::host_system {

// An open file: a descriptor on Linux, a HANDLE on Windows. kNoFile when none.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Opens the file at `utf8` for reading; kNoFile when it cannot be opened or is a folder.
FileHandle OpenForReading(const std::string& utf8);
void CloseFile(FileHandle file);

// Loads the module at `utf8` (its load handler runs in here); null when it cannot be loaded.
// Loading a module that is loaded already gives the same handle and takes one more reference.
void* LoadModule(const std::string& utf8);
// The module's export `name`, or null.
void* ModuleExport(void* module, const char* name);
// Drops one reference; the last runs the module's unload handler.
void UnloadModule(void* module);

// Sleeps while `word` holds `seen`, at most `timeout`; may also return early for no reason, so
// callers look again. WakeWaiters wakes every thread sleeping on `word`.
void WaitWhileEqual(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::nanoseconds timeout);
void WakeWaiters(std::atomic<uint32_t>& word);

}  // namespace bass_internal::host_system
