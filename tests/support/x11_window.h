// A window on the test X server ($DISPLAY), made through XCB, and a read-back of its pixels.
// One object per test; its connection is used only by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace vgtest {

class TestWindow {
 public:
  // Makes and maps a top-level window of the given client size; ok() tells whether a display was
  // reachable. `skipped_ids` resource ids of the connection are left unused first, for a window id
  // other than the connection's base.
  TestWindow(int width, int height, int skipped_ids = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return window_ != 0; }
  uint32_t id() const { return window_; }
  void Resize(int width, int height);
  void Destroy();

  // Pixels of the window's client area as 0x00RRGGBB, row by row; empty when the window is gone.
  std::vector<uint32_t> ReadPixels(int* width, int* height) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t window_ = 0;
};

// What is wrong with a window's pixels (0x00RRGGBB, row by row), "" when nothing is.
using PixelCheck = std::function<std::string(const std::vector<uint32_t>& pixels, int width, int height)>;
// Reads the window's pixels until `check` finds nothing wrong with them, for up to `timeout_ms`
// (another thread paints them meanwhile). "" once it did; else what it found last.
std::string AwaitPixels(const TestWindow& window, const PixelCheck& check, int timeout_ms = 10000);

}  // namespace vgtest
