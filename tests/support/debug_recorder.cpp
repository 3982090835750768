/*
 * Appends each text under the recorder's mutex and hands readers a copy, so later writes cannot
 * disturb it.
 */
#include "debug_recorder.h"

namespace vgtest {

std::vector<WString> DebugRecorder::Texts() {
  vg::MutexLock lock(mutex_);
  return texts_;
}

void DebugRecorder::Record(LPCWSTR text, void* user) {
  auto* self = static_cast<DebugRecorder*>(user);
  vg::MutexLock lock(self->mutex_);
  self->texts_.emplace_back(text);
}

}  // namespace vgtest
