// With the display out of reach the window and screen-saver calls fail softly, and the library
// connects once the display can be reached again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win32.h"
#include "x11_window.h"

namespace {

TEST(NoDisplayTest, CallsFailSoftlyAndRecoverWhenTheDisplayComesBack) {
  const char* real = std::getenv("DISPLAY");
  ASSERT_NE(real, nullptr) << "needs the test X server ($DISPLAY)";
  const std::string real_display = real;

  setenv("DISPLAY", ":4093", 1);  // no server listens there
  RECT rect{-1, -2, -3, -4};
  EXPECT_EQ(GetClientRect(0x200001, &rect), FALSE);
  EXPECT_EQ(rect, (RECT{0, 0, 0, 0}));
  EXPECT_EQ(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0), TRUE);
  BOOL active = -1;
  EXPECT_EQ(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0), FALSE);
  EXPECT_EQ(active, -1);

  setenv("DISPLAY", real_display.c_str(), 1);
  vgtest::TestWindow window(64, 48);
  ASSERT_TRUE(window.ok());
  ASSERT_EQ(GetClientRect(window.id(), &rect), TRUE);
  EXPECT_EQ(rect, (RECT{0, 0, 64, 48}));
}

}  // namespace
