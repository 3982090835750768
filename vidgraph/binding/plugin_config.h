// The add-on's module-wide state towards the host library: the service table it fetched at load,
// the video window that its configuration option names, and the configuration procedure.
//
// Threads: `ServiceTable` is written once while the module loads and read afterwards from any
// thread. `VideoWindow` is one aligned 32-bit word read and written without a lock: a stream
// creation that runs at the same time as a set reads either the old or the new window.
#pragma once

#include <atomic>

#include "bass_addon.h"
#include "vidgraph.h"

// The host library's add-on service table; null until the module has loaded.
extern const void* ServiceTable;

// The window that shows the video of every file opened from now on; 0 until the host sets it.
extern std::atomic<HWND> VideoWindow;

// Serves CONFIG_VIDEOWINDOW: bit 0 of `flags` set writes VideoWindow from the 32-bit word at
// `value`, clear reads it into that word; TRUE (all bits set). Any other option: FALSE, untouched.
BOOL WINAPI PluginConfigProc(DWORD option, DWORD flags, void* value);

// Sets the calling thread's host error code through the service table.
void SetBassError(int code);
