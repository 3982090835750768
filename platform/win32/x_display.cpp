#include "x_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vgwin32 {
namespace {

// Frees XCB replies and errors, which come from malloc.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Waits for the outcome of a checked request: true when the server accepted it.
bool Accepted(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  return XcbPtr<xcb_generic_error_t>(xcb_request_check(connection, cookie)) == nullptr;
}

}  // namespace

XDisplay& XDisplay::Instance() {
  static XDisplay* const display = new XDisplay;
  return *display;
}

std::optional<RECT> XDisplay::ClientRect(HWND window) {
  if (window == 0) return std::nullopt;
  vg::MutexLock lock(mutex_);
  xcb_connection_t* connection = ConnectionLocked();
  if (!connection) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  XcbPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error));
  XcbPtr<xcb_generic_error_t> owned_error(error);
  DropIfBrokenLocked();
  if (!geometry) return std::nullopt;
  return RECT{0, 0, geometry->width, geometry->height};
}

std::optional<bool> XDisplay::SetScreenSaverActive(bool active) {
  vg::MutexLock lock(mutex_);
  xcb_connection_t* connection = ConnectionLocked();
  if (!connection) return std::nullopt;
  XcbPtr<xcb_get_screen_saver_reply_t> current(
      xcb_get_screen_saver_reply(connection, xcb_get_screen_saver(connection), nullptr));
  if (!current) {
    DropIfBrokenLocked();
    return connection_ ? std::optional(false) : std::nullopt;
  }
  // Only the timeout changes: the cycle, blanking and exposure settings stay as the user has them.
  // A timeout of -1 restores the server's default.
  const int16_t timeout = active ? -1 : 0;
  bool accepted = Accepted(connection, xcb_set_screen_saver_checked(connection, timeout, current->interval,
                                                                    current->prefer_blanking,
                                                                    current->allow_exposures));
  // Switching off also ends a saver that is running right now.
  if (accepted && !active) {
    accepted = Accepted(connection, xcb_force_screen_saver_checked(connection, XCB_SCREEN_SAVER_RESET));
  }
  // A broken connection also makes the checks above come back clean; it counts as no display.
  DropIfBrokenLocked();
  if (!connection_) return std::nullopt;
  return accepted;
}

std::optional<bool> XDisplay::ScreenSaverActive() {
  vg::MutexLock lock(mutex_);
  xcb_connection_t* connection = ConnectionLocked();
  if (!connection) return std::nullopt;
  XcbPtr<xcb_get_screen_saver_reply_t> current(
      xcb_get_screen_saver_reply(connection, xcb_get_screen_saver(connection), nullptr));
  DropIfBrokenLocked();
  if (!current) return std::nullopt;
  return current->timeout != 0;
}

xcb_connection_t* XDisplay::ConnectionLocked() {
  if (!connection_) {
    connection_ = xcb_connect(nullptr, nullptr);
    DropIfBrokenLocked();
  }
  return connection_;
}

void XDisplay::DropIfBrokenLocked() {
  if (connection_ && xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
}

}  // namespace vgwin32

using vgwin32::XDisplay;

extern "C" {

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  std::optional<RECT> client = XDisplay::Instance().ClientRect(window);
  *rect = client.value_or(RECT{0, 0, 0, 0});
  return client ? TRUE : FALSE;
}

// Without a display there is no screen saver to switch, which is no failure: the call answers TRUE.
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT /*win_ini*/) {
  switch (action) {
    case SPI_SETSCREENSAVEACTIVE:
      return XDisplay::Instance().SetScreenSaverActive(param != 0).value_or(true) ? TRUE : FALSE;
    case SPI_GETSCREENSAVEACTIVE: {
      if (!value) return FALSE;
      std::optional<bool> active = XDisplay::Instance().ScreenSaverActive();
      if (!active) return FALSE;
      *static_cast<BOOL*>(value) = *active ? TRUE : FALSE;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // extern "C"
