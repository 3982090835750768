// The graph's fallback reference clock: a system clock, for graphs in which no filter offers one.
#pragma once

#include "com_ptr.h"
#include "dshow.h"

namespace dshow::graph {

// A new system clock, or null when it cannot be made.
ComPtr<IReferenceClock> MakeSystemClock();

}  // namespace dshow::graph
