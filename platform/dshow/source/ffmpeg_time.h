// Time stamps cross the FFmpeg boundary here and only here: stream time bases on one side,
// REFERENCE_TIME (100 ns) on the other.
#pragma once

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "dshow.h"

namespace dshow::source {

inline constexpr AVRational kReferenceTimeBase{1, static_cast<int>(kUnitsPerSecond)};

inline REFERENCE_TIME ToReferenceTime(int64_t stamp, AVRational time_base) {
  return av_rescale_q(stamp, time_base, kReferenceTimeBase);
}

inline int64_t FromReferenceTime(REFERENCE_TIME time, AVRational time_base) {
  return av_rescale_q(time, kReferenceTimeBase, time_base);
}

}  // namespace dshow::source
