// The graph streams of the add-on: one filter graph per opened media file, addressed by a positive
// index (0 is no graph stream). The plug-in binding reaches them only through these operations.
//
// Threads: none of these takes a lock. The registry and every graph stream are used by one thread
// at a time: the host must not overlap the calls that lead here (the demo makes them all from its
// window's thread). DirectShow calls need COM in the calling thread; the module initialises COM in
// the thread that loads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bass.h"
#include "vidgraph.h"
#include "win32.h"

// Opens `file_name` into a new graph stream that shows its video in `window` and carries its audio
// with the BASS channel flags `flags`. Returns the index, or 0 with StreamLastError() set.
int32_t StreamOpen(const WString& file_name, DWORD flags, HWND window);

// Stops and tears down a graph stream; nothing for an invalid index.
void StreamClose(int32_t index);

// Code of the most recent StreamOpen: 0 after a success or before any open, else 2001 to 2005.
int32_t StreamLastError();

// The decoding mixer that carries the graph stream's audio at 48 kHz stereo; 0 for an invalid index.
HSTREAM StreamOutChan(int32_t index);

// Runs the graph: true when the graph accepted the command (it may complete later).
bool StreamPlay(int32_t index);
// Pauses the graph: true only when it paused at once.
bool StreamPause(int32_t index);

// Duration in milliseconds; -1 for an invalid index or a failure; 0 for a graph that cannot seek.
int64_t StreamDurationMs(int32_t index);
// Current position in milliseconds; -1 for an invalid index or a graph that cannot seek.
int64_t StreamPositionMs(int32_t index);
// Seeks to an absolute position in milliseconds; a seek the graph refuses leaves the position, and
// so does a position that the graph's time cannot hold (see MillisecondsToGraphTime).
void StreamSeekMs(int32_t index, int64_t position_ms);
// Milliseconds as the graph's reference time (100 ns units); nothing when the product overflows.
std::optional<int64_t> MillisecondsToGraphTime(int64_t ms);

// For a size message (WM_SIZE), fits the video of every graph stream shown in `window` to the
// window's client area, in ascending index order. Other messages change nothing. A window handle that
// travelled through a 32-bit float (the host's resize attribute) still finds its streams.
void StreamsOnWindowSize(const TMessage& message, HWND window);
// A window handle that travelled as a 32-bit float, as the host's resize attribute carries it: the
// float rounded under the processor's rounding mode, whose low 32 bits name the window. Ids above
// 2^24 lose their low bits on the way.
HWND WindowFromFloat(float value);

// The registry's part of the main unit's load and unload steps (the whole load sequence is listed in
// module_load.cpp): at load the stream counter and last error at 0 and an empty slot array; at
// unload the slot array released, with the graph streams still in it left behind.
void MainUnitInitialize();
void MainUnitFinalize();
