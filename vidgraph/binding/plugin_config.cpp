#include "plugin_config.h"

#include <cstring>

#include "call_guard.h"

const void* ServiceTable = nullptr;
std::atomic<HWND> VideoWindow{0};

namespace {

BOOL ConfigureUnguarded(DWORD option, DWORD flags, void* value) {
  if (option != CONFIG_VIDEOWINDOW) return FALSE;
  if (flags & BASS_CONFIGPROC_SET) {
    DWORD window;
    std::memcpy(&window, value, sizeof window);
    VideoWindow.store(window, std::memory_order_relaxed);
  } else {
    DWORD window = VideoWindow.load(std::memory_order_relaxed);
    std::memcpy(value, &window, sizeof window);
  }
  return kAllBitsTrue;
}

}  // namespace

BOOL PluginConfigProc(DWORD option, DWORD flags, void* value) {
  return GuardCall<BOOL>(FALSE, [&] { return ConfigureUnguarded(option, flags, value); });
}

void SetBassError(int code) {
  if (!ServiceTable) return;
  BassServiceEntry<BASS_SERVICE_SETERROR>(ServiceTable, BASS_SERVICE_SETERROR_ENTRY)(code);
}
