// Makes the X server catch up with the requests that Qt has queued on its own connection.
// Qt sends window changes (creation, moves, sizes) to the X server lazily, from its event loop; the
// add-on asks the server about the video window over a connection of its own, so before the demo
// names the window to the add-on the server must already know the window's current size.
// GUI thread only.
#pragma once

// Flushes Qt's X connection and waits for one round trip; does nothing off X11.
void SyncWithXServer();
