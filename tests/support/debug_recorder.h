// Records what the process writes to the debug output (OutputDebugStringW), one entry per call,
// from construction to destruction. Texts() may be called from any thread while writers write.
// How the text is caught is the platform's (the constructor and destructor): a listener of the
// Linux stand-in (debug_recorder_linux.cpp), the exception that the system raises for debuggers on
// Windows (debug_recorder_windows.cpp).
#pragma once

#include <string>
#include <vector>

#include "thread_annotations.h"
#include "win32.h"

namespace vgtest {

class DebugRecorder {
 public:
  DebugRecorder();
  ~DebugRecorder();
  DebugRecorder(const DebugRecorder&) = delete;
  DebugRecorder& operator=(const DebugRecorder&) = delete;

  std::vector<WString> Texts();

  // Where the platform's catch hands each text (`user`: the recorder), in the writing thread.
  static void Record(LPCWSTR text, void* user);

 private:
  vg::Mutex mutex_;
  std::vector<WString> texts_ GUARDED_BY(mutex_);
  DWORD cookie_;  // this recorder's registration with whatever catches the text
};

}  // namespace vgtest
