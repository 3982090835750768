// Painting a window on the test X server from a connection of the test's own, so that a test can
// tell pixels that something else painted from what the window held before.
#pragma once

#include <cstdint>

namespace vgtest {

// Fills the whole client area of `window` with `rgb` (0x00RRGGBB) and waits until the server has
// done it. False when the window or the display is not there.
bool FillWindow(uint32_t window, uint32_t rgb);

}  // namespace vgtest
