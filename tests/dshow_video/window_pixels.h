// Checks on pixels read back from a test window: the colour-bar picture at a given place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"
#include "x11_window.h"

namespace vgtest::video {

struct WindowPixels {
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;

  static WindowPixels Read(const TestWindow& window);
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Has the X server keep the window's contents while other windows cover it (backing store), so that
// windows of tests running at the same time on the same screen do not spoil each other's pixels.
// Covering and uncovering the window then exposes nothing.
bool KeepContentsWhenCovered(uint32_t window);
// Clears the window to its background and has the server send Expose events for it to every client
// that asked for them, as uncovering it would.
bool ExposeWindow(uint32_t window);
// Takes the window's background away, so that ExposeWindow leaves its pixels as they are and only
// what answers the Expose events changes them.
bool LeaveContentsOnExpose(uint32_t window);
// Waits (see AwaitPixels) until `area` of the window is near `rgb` as CheckFill samples it.
std::string AwaitFill(const TestWindow& window, const RECT& area, uint32_t rgb);

// Empty when the colour-bar picture (bars over a white band) fills `target`; else what differs.
std::string CheckBars(const WindowPixels& window, const RECT& target);
// Empty when the pixels of `area` (sampled at its corners, inset 2 pixels, and centre) are near
// `rgb`; else what differs.
std::string CheckFill(const WindowPixels& window, const RECT& area, uint32_t rgb);

}  // namespace vgtest::video
