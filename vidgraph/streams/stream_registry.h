// The registry of graph streams: slot i holds the graph stream with index i. Indices are handed out
// from 1 upwards and never reused; the slot array grows 10 slots at a time and never shrinks, and its
// last slot is always null.
// Threads: no lock; one host thread at a time (see graph_streams.h).
#pragma once

#include <cstdint>

#include "vx_stream.h"

// True when `index` names a live graph stream.
bool StreamIsValid(int32_t index);
// Allocates a new, empty graph stream (its graph not active yet) and returns its index.
int32_t StreamNew();
// Destroys the graph stream at `index` and empties its slot; nothing for an invalid index.
void StreamDelete(int32_t index);
// The graph stream at a valid index.
TVxStream& StreamAt(int32_t index);
// Number of slots in the array (slot 0 included).
int32_t StreamSlotCount();
// True when a live graph stream other than `except` shows its video in `window` (not 0).
bool OtherStreamShowsIn(HWND window, const TVxStream* except);
// Records the code of the latest open.
void SetLastOpenError(int32_t code);
