/*
 * Creates a window over its own XCB connection, changes it and copies its pixels back, with
 * window_ being 0 whenever there is no window to work on. Requests that change the window are
 * followed by a round trip, so their effect is in place when the method returns. AwaitPixels polls
 * ReadPixels until a caller's check is satisfied or time runs out.
 */
#include "x11_window.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vgtest {

TestWindow::TestWindow(int width, int height, int skipped_ids) {
  connection_ = xcb_connect(nullptr, nullptr);
  // window_ stays 0, which makes ok() false; the connection object is kept for the destructor to
  // release.
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  for (int i = 0; i < skipped_ids; ++i) xcb_generate_id(connection_);
  window_ = xcb_generate_id(connection_);
  // Backing store keeps the window's pixels readable while windows of tests running in parallel
  // cover it.
  uint32_t values[] = {screen->black_pixel, XCB_BACKING_STORE_ALWAYS};
  // The values must follow the order of the mask bits, back pixel before backing store.
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BACKING_STORE, values);
  xcb_map_window(connection_, window_);
  // The reply itself is not needed. The server handles a connection's requests in order, so its
  // arrival means the window has been created and the map request handled.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

TestWindow::~TestWindow() {
  Destroy();
  xcb_disconnect(connection_);
}

void TestWindow::Resize(int width, int height) {
  if (!window_) return;
  uint32_t values[] = {uint32_t(width), uint32_t(height)};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void TestWindow::Destroy() {
  // Makes a second call harmless, as when the destructor runs after a test has destroyed the
  // window itself.
  if (!window_) return;
  xcb_destroy_window(connection_, window_);
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  window_ = 0;
}

std::vector<uint32_t> TestWindow::ReadPixels(int* width, int* height) const {
  *width = *height = 0;
  if (!window_) return {};
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
  if (!geometry) return {};
  *width = geometry->width;
  *height = geometry->height;
  free(geometry);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, *width, *height, ~0u),
      nullptr);
  if (!image) return {};
  std::vector<uint32_t> pixels(size_t(*width) * *height);
  // The test server runs at depth 24 with 32 bits per pixel, so rows are packed 4 bytes a pixel.
  std::memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
  // Clears the unused top byte so that pixels compare equal to plain 0x00RRGGBB values.
  for (uint32_t& p : pixels) p &= 0x00FFFFFF;
  free(image);
  return pixels;
}

std::string AwaitPixels(const TestWindow& window, const PixelCheck& check, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = window.ReadPixels(&width, &height);
    std::string problems = pixels.empty() ? "the window is gone" : check(pixels, width, height);
    // The deadline is tested after the check, so even a timeout of 0 reads the window once.
    if (problems.empty() || std::chrono::steady_clock::now() >= deadline) return problems;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vgtest
