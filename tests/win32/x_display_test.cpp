// Window and screen-saver calls against the test X server.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "win32.h"
#include "x11_window.h"

namespace {

constexpr RECT kEmpty{0, 0, 0, 0};
constexpr RECT kGarbage{-1, -2, -3, -4};

TEST(GetClientRectTest, ReportsTheWindowSizeAndFollowsResizes) {
  vgtest::TestWindow window(640, 360);
  ASSERT_TRUE(window.ok()) << "needs the test X server ($DISPLAY)";
  RECT rect = kGarbage;
  ASSERT_EQ(GetClientRect(window.id(), &rect), TRUE);
  EXPECT_EQ(rect, (RECT{0, 0, 640, 360}));

  window.Resize(321, 123);
  ASSERT_EQ(GetClientRect(window.id(), &rect), TRUE);
  EXPECT_EQ(rect, (RECT{0, 0, 321, 123}));
}

TEST(GetClientRectTest, NoWindowGivesFalseAndAnEmptyRectangle) {
  vgtest::TestWindow window(640, 360);
  ASSERT_TRUE(window.ok()) << "needs the test X server ($DISPLAY)";
  const HWND destroyed = window.id();
  vgtest::TestWindow survivor(200, 100);
  window.Destroy();

  struct Case {
    const char* what;
    HWND handle;
  };
  const Case cases[] = {{"destroyed window", destroyed}, {"no handle", 0}, {"id no client holds", 0x7FFFFFF0}};
  for (const Case& c : cases) {
    RECT rect = kGarbage;
    EXPECT_EQ(GetClientRect(c.handle, &rect), FALSE) << c.what;
    EXPECT_EQ(rect, kEmpty) << c.what;
  }
  EXPECT_EQ(GetClientRect(survivor.id(), nullptr), FALSE);
  // The X errors above cost nothing but those calls: the process lives and the next call works.
  RECT rect = kGarbage;
  ASSERT_EQ(GetClientRect(survivor.id(), &rect), TRUE);
  EXPECT_EQ(rect, (RECT{0, 0, 200, 100}));
}

// The screen saver's timeout as `xset q` reports it; -1 when it cannot be read.
int XsetTimeout() {
  std::string output;
  if (vgtest::RunCommand("xset q", &output) != 0) return -1;
  const size_t label = output.find("timeout:");
  if (label == std::string::npos) return -1;
  const size_t digits = output.find_first_not_of(' ', label + 8);
  if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(output[digits]))) return -1;
  return std::atoi(output.c_str() + digits);
}

TEST(ScreenSaverTest, SwitchingOffShowsAsTimeoutZeroInXset) {
  BOOL active = -1;
  // From on, so that the switch off is seen to happen; the test leaves the saver off.
  ASSERT_EQ(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0), TRUE);
  EXPECT_GT(XsetTimeout(), 0);
  ASSERT_EQ(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0), TRUE);
  EXPECT_EQ(active, TRUE);

  ASSERT_EQ(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0), TRUE);
  EXPECT_EQ(XsetTimeout(), 0);
  ASSERT_EQ(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0), TRUE);
  EXPECT_EQ(active, FALSE);
}

}  // namespace
