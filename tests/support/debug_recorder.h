// Records what the process writes to the debug output (OutputDebugStringW), one entry per call,
// from construction to destruction. Texts() may be called from any thread while writers write.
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

  std::vector<std::u16string> Texts();

 private:
  static void Record(LPCWSTR text, void* user);

  vg::Mutex mutex_;
  std::vector<std::u16string> texts_ GUARDED_BY(mutex_);
  DWORD cookie_;
};

}  // namespace vgtest
