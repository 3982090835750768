// XDisplay: this library's own connection to the X server ($DISPLAY), for the window and
// screen-saver calls.
//
// Owns the connection. It is opened on first use; when no display is reachable, or the connection
// breaks, the call fails and the next call tries to connect again. X errors come back per request
// (XCB), so a bad window id fails one call and never ends the process.
// Threads: every method may be called from any thread; one mutex serialises the use of the
// connection.
#pragma once

#include <optional>

#include "thread_annotations.h"
#include "win32.h"

struct xcb_connection_t;

namespace vgwin32 {

class XDisplay {
 public:
  // The one connection of the process; never closed, as late callers may still ask at exit, and
  // because an X server drops its settings (the screen saver's among them) when its last client
  // leaves: while this connection stays, the saver stays off.
  static XDisplay& Instance();

  // The size of the window as {0, 0, width, height}; nothing when the window or the display is not
  // there.
  std::optional<RECT> ClientRect(HWND window);
  // Switches the screen saver off (timeout 0, and ends a running saver) or on again with the
  // server's default timeout. Whether the server took the change; nothing when no display is
  // reachable or the connection broke.
  std::optional<bool> SetScreenSaverActive(bool active);
  // Whether the screen saver has a timeout; nothing when no display is reachable.
  std::optional<bool> ScreenSaverActive();

 private:
  // The open connection, connecting first when there is none; null when no display is reachable.
  xcb_connection_t* ConnectionLocked() REQUIRES(mutex_);
  // Drops a connection that has broken, so that the next call connects again.
  void DropIfBrokenLocked() REQUIRES(mutex_);

  vg::Mutex mutex_;
  xcb_connection_t* connection_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace vgwin32
