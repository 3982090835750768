// The graph manager's LONG timeouts (IMediaControl::GetState, IMediaEvent) as the DWORD milliseconds
// that waits take: a negative timeout waits without end.
#pragma once

#include "win32.h"

namespace dshow::graph {

inline DWORD ToWaitMs(LONG milliseconds) { return milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds); }

}  // namespace dshow::graph
