// Attaching a windowless video renderer to a graph stream: the first of EVR, VMR-9 and VMR-7 that
// can be created joins the graph and is pointed at the stream's window.
// Threads: the host thread that opens the graph stream.
#pragma once

#include "vx_stream.h"

// Returns the result of the last call made: S_OK when the renderer was added and its aspect-ratio
// mode set. Fits the video to the window whatever happened.
HRESULT AttachVideoRenderer(TVxStream& stream, IFilterGraph2* graph, HWND window);
