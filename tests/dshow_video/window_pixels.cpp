/*
 * Turns pixels read back from a window into text that says what is wrong with them, and changes
 * how the X server treats that window. The checks sample a few points through one helper and join
 * its messages, so an empty string means a match and a failed test prints each bad point. The
 * window requests each use a short-lived connection and wait for the server's verdict, so their
 * effect is in place when they return true.
 */
#include "window_pixels.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "colour_bars.h"

namespace vgtest::video {
namespace {

std::string Hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// The bounds test must come before at(), which indexes the pixels unchecked. Each message ends in
// "; " so that callers can simply append one to the next.
std::string Expect(const WindowPixels& window, int x, int y, uint32_t rgb) {
  if (x < 0 || y < 0 || x >= window.width || y >= window.height) return "(" + std::to_string(x) + "," + std::to_string(y) + ") outside the window; ";
  const uint32_t actual = window.at(x, y);
  if (ColourNear(actual, rgb)) return "";
  return "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + Hex(actual) + " not " + Hex(rgb) + "; ";
}

}  // namespace

namespace {

// Makes one request on a connection of its own and waits for its outcome.
template <class Request>
bool RunChecked(Request request) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool ok = false;
  if (!xcb_connection_has_error(connection)) {
    // The request must be one of xcb's _checked kind: its error is then kept for this call, which
    // waits until the server has dealt with the request and returns null on success.
    xcb_generic_error_t* error = xcb_request_check(connection, request(connection));
    ok = error == nullptr;
    std::free(error);
  }
  // A connection that failed to open still has to be released this way, so this runs on both
  // paths.
  xcb_disconnect(connection);
  return ok;
}

}  // namespace

bool KeepContentsWhenCovered(uint32_t window) {
  return RunChecked([window](xcb_connection_t* c) {
    const uint32_t always[] = {XCB_BACKING_STORE_ALWAYS};
    return xcb_change_window_attributes_checked(c, window, XCB_CW_BACKING_STORE, always);
  });
}

bool ExposeWindow(uint32_t window) {
  // A width and height of 0 reach to the window's far edges, so the whole window is cleared; the 1
  // asks for the Expose events.
  return RunChecked([window](xcb_connection_t* c) { return xcb_clear_area_checked(c, 1, window, 0, 0, 0, 0); });
}

bool LeaveContentsOnExpose(uint32_t window) {
  return RunChecked([window](xcb_connection_t* c) {
    const uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
    return xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, none);
  });
}

std::string AwaitFill(const TestWindow& window, const RECT& area, uint32_t rgb) {
  return AwaitPixels(window, [&](const std::vector<uint32_t>& pixels, int width, int height) {
    return CheckFill(WindowPixels{pixels, width, height}, area, rgb);
  });
}

WindowPixels WindowPixels::Read(const TestWindow& window) {
  WindowPixels result;
  result.pixels = window.ReadPixels(&result.width, &result.height);
  return result;
}

std::string CheckBars(const WindowPixels& window, const RECT& target) {
  const int width = target.right - target.left, height = target.bottom - target.top;
  std::string problems;
  for (int bar = 0; bar < 6; ++bar) {
    // Takes the middle of each sixth of the width, multiplying before dividing to keep precision.
    // For a target from 80 to 560, the width is 480 and the samples fall at 120, 200 and so on up
    // to 520. With a height of 360 the rows are 135, in the bars, and 315, in the white band.
    const int x = target.left + (2 * bar + 1) * width / 12;
    problems += Expect(window, x, target.top + height * 3 / 8, kBarColours[bar]);
    problems += Expect(window, x, target.top + height * 7 / 8, kWhite);
  }
  // Near the edges, so that a picture shifted or shrunk by a few pixels shows.
  problems += Expect(window, target.left + 2, target.top + 2, kBarColours[0]);
  problems += Expect(window, target.right - 3, target.bottom - 3, kWhite);
  return problems;
}

std::string CheckFill(const WindowPixels& window, const RECT& area, uint32_t rgb) {
  std::string problems;
  // Right and bottom are exclusive, so subtracting 3 gives the same 2-pixel inset as adding 2 on
  // the other sides. An area needs at least 3 pixels each way for the samples to lie inside it.
  problems += Expect(window, area.left + 2, area.top + 2, rgb);
  problems += Expect(window, area.right - 3, area.top + 2, rgb);
  problems += Expect(window, area.left + 2, area.bottom - 3, rgb);
  problems += Expect(window, area.right - 3, area.bottom - 3, rgb);
  problems += Expect(window, (area.left + area.right) / 2, (area.top + area.bottom) / 2, rgb);
  return problems;
}

}  // namespace vgtest::video
