/*
 * Fills a window with one colour over a short-lived connection of its own, asking the server for
 * the window's size first.
 */
#include "x11_fill.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace vgtest {

bool FillWindow(uint32_t window, uint32_t rgb) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool ok = false;
  if (!xcb_connection_has_error(connection)) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry) {
      const xcb_gcontext_t gc = xcb_generate_id(connection);
      const uint32_t values[] = {rgb};
      xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND, values);
      const xcb_rectangle_t all{0, 0, geometry->width, geometry->height};
      // The checked request blocks until the server has answered, and a null error means it
      // succeeded.
      xcb_generic_error_t* error =
          xcb_request_check(connection, xcb_poly_fill_rectangle_checked(connection, window, gc, 1, &all));
      ok = error == nullptr;
      free(error);
      xcb_free_gc(connection, gc);
      free(geometry);
    }
  }
  // A connection that failed to open must be released this way too.
  xcb_disconnect(connection);
  return ok;
}

}  // namespace vgtest
