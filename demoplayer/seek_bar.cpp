/*
 * Converts between tenths of a second and byte positions through BASS.
 */
#include "seek_bar.h"

#include <algorithm>
#include <cmath>
#include <limits>

QWORD TenthToBytes(HSTREAM channel, int64_t tenth) { return BASS_ChannelSeconds2Bytes(channel, tenth / 10.0); }

int TrackBarMaxFor(HSTREAM channel, QWORD length) {
  if (length == static_cast<QWORD>(-1)) return -1;
  // Rounding down can still land on the end: exactly 5.0 s gives 50, stepped back to 49.
  int64_t tenths = static_cast<int64_t>(std::floor(BASS_ChannelBytes2Seconds(channel, length) * 10));
  while (tenths > 0 && TenthToBytes(channel, tenths) >= length) --tenths;
  return static_cast<int>(std::clamp<int64_t>(tenths, 0, std::numeric_limits<int>::max()));
}

