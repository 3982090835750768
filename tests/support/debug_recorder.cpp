#include "debug_recorder.h"

namespace vgtest {

std::vector<WString> DebugRecorder::Texts() {
  std::lock_guard lock(mutex_);
  return texts_;
}

void DebugRecorder::Record(LPCWSTR text, void* user) {
  auto* self = static_cast<DebugRecorder*>(user);
  std::lock_guard lock(self->mutex_);
  self->texts_.emplace_back(text);
}

}  // namespace vgtest
