// The seek bar's arithmetic, shared by the demo's Qt and Win32 windows: the bar counts tenths of a
// second, a unit in which the bar's range holds files of any length (2^31 bytes of a stream last only
// about three hours). Plain functions of the host library's channel; any thread may call them.
#pragma once

#include <cstdint>

#include "bass.h"

// The byte position of `tenth` tenths of a second into `channel`.
QWORD TenthToBytes(HSTREAM channel, int64_t tenth);

// The bar's maximum for `channel` of `length` bytes: the last tenth that starts before the end, so
// that every position of the bar is a place in the file. -1 when the length is not known.
int TrackBarMaxFor(HSTREAM channel, QWORD length);

