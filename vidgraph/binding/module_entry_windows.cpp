// The module's process attach and detach, run by the system's loader when the host library loads
// and unloads vidgraph.dll.

#include <windows.h>

#include "module_load.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      ModuleAttach();
      break;
    case DLL_PROCESS_DETACH:
      // A non-null `reserved` means the process is ending: its other threads are gone already, so
      // the streams' threads cannot be joined and the system reclaims everything anyway.
      if (!reserved) ModuleDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
