// Qt's own X connection, and making the X server catch up with the requests queued on it.
// Qt sends window changes (creation, moves, sizes) to the X server lazily, from its event loop; the
// add-on asks the server about the video window over a connection of its own, so before the demo
// names the window to the add-on the server must already know the window's current size.
// GUI thread only.
#pragma once

#include <xcb/xcb.h>

// The connection Qt talks to the X server on; null off X11 or before the application exists.
xcb_connection_t* QtXConnection();

// Flushes Qt's X connection and waits for one round trip; does nothing off X11.
void SyncWithXServer();
