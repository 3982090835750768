#include "debug_recorder.h"

// The stand-in's debug output hands every text to its attached listeners.

namespace vgtest {

DebugRecorder::DebugRecorder() : cookie_(VgAttachDebugListener(&Record, this)) {}

DebugRecorder::~DebugRecorder() { VgDetachDebugListener(cookie_); }

}  // namespace vgtest
