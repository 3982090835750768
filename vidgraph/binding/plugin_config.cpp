/*
 * Carries the host's video-window option between its 32-bit value and one atomic global that
 * stream creation reads, and passes error codes back through the host's service table.
 */
#include "plugin_config.h"

#include <cstring>

#include "call_guard.h"

const void* ServiceTable = nullptr;
std::atomic<HWND> VideoWindow{};

namespace {

BOOL ConfigureUnguarded(DWORD option, DWORD flags, void* value) {
  if (option != CONFIG_VIDEOWINDOW) return FALSE;
  if (flags & BASS_CONFIGPROC_SET) {
    uint32_t window;
    // memcpy puts no alignment demand on the host's pointer.
    std::memcpy(&window, value, sizeof window);
    VideoWindow.store(WindowFromId(window), std::memory_order_relaxed);
  } else {
    const uint32_t window = IdFromWindow(VideoWindow.load(std::memory_order_relaxed));
    std::memcpy(value, &window, sizeof window);
  }
  return kAllBitsTrue;
}

}  // namespace

BOOL WINAPI PluginConfigProc(DWORD option, DWORD flags, void* value) {
  return GuardCall<BOOL>(FALSE, [&] { return ConfigureUnguarded(option, flags, value); });
}

void SetBassError(int code) {
  // Until the table is fetched, the code is dropped silently.
  if (!ServiceTable) return;
  BassServiceEntry<BASS_SERVICE_SETERROR>(ServiceTable, BASS_SERVICE_SETERROR_ENTRY)(code);
}
