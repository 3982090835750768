// The demo as a program of its own, started as a user or a script starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "demo_harness.h"
#include "fixtures.h"
#include "x11_platform.h"

namespace {

namespace fs = std::filesystem;

// The demo looks for the add-on in its own folder: a copy elsewhere does not find it, shows its
// window all the same, reports the failed load and keeps running.
TEST(DemoProgram, WithoutTheAddOnInItsFolderTheWindowStillShowsAndReportsTheFailure) {
  const fs::path folder = fs::temp_directory_path() / ("vg-demo-alone-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path program = folder / "demoplayer";
  fs::copy_file(fs::path(vgtest::BinDir()) / "demoplayer", program, fs::copy_options::overwrite_existing);

  const int pid = demotest::StartProgram(program, {});
  ASSERT_GT(pid, 0);
  EXPECT_NE(demotest::FindProgramWindow(pid, "Form2"), 0u);
  EXPECT_NE(demotest::FindProgramWindow(pid, "demoplayer"), 0u) << "no message box";
  EXPECT_TRUE(demotest::StopProgram(pid)) << "the program ended";
  fs::remove_all(folder);
}

// Sets an environment variable (or unsets it, for nullopt) for its lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// On a Wayland session (Qt would take its Wayland platform, here with no compositor behind it), the
// demo still runs on the X display and shows the picture in its panel.
TEST(DemoProgram, OnAWaylandSessionTheDemoUsesTheXDisplayAndShowsThePicture) {
  const std::string clip = demotest::ToneAndPictureClip();
  ASSERT_FALSE(clip.empty());
  ScopedVariable wayland("WAYLAND_DISPLAY", "vg-wayland-" + std::to_string(getpid()));
  ScopedVariable session("XDG_SESSION_TYPE", "wayland");
  ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  const int pid = demotest::StartProgram(vgtest::BinDir() + "/demoplayer", {clip});
  ASSERT_GT(pid, 0);
  const uint32_t window = demotest::FindProgramWindow(pid, "Form2");
  ASSERT_NE(window, 0u) << "the demo did not come up on the X display";
  EXPECT_EQ(demotest::FindProgramWindow(pid, "demoplayer", 1), 0u) << "the demo reported an error";
  // Play's middle, as a user clicks it; then the picture at the panel's middle row, letter-boxed as
  // the 320x240 clip fits the 289x217 panel at (8, 8): red left, blue right.
  vgtest::RunCommand("xdotool windowraise " + std::to_string(window) + " mousemove --window " +
                     std::to_string(window) + " 340 51 click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = demotest::ReadWindowPixels(window, &width, &height);
  ASSERT_GE(width, 300);
  ASSERT_GE(height, 230);
  const uint32_t* row = &pixels[size_t(8 + 108) * width];
  EXPECT_TRUE(demotest::Near(row[8 + 72], 0xFF0000)) << std::hex << row[8 + 72];
  EXPECT_TRUE(demotest::Near(row[8 + 216], 0x0000FF)) << std::hex << row[8 + 216];
  EXPECT_TRUE(demotest::StopProgram(pid));
}

// The platform asked of Qt: xcb when the X display answers and the user names none; what the user
// names otherwise.
TEST(DemoProgram, AsksForX11UnlessThePlatformIsNamed) {
  ASSERT_TRUE(XDisplayReachable()) << "the tests run on an X server";
  char program[] = "demoplayer", file[] = "clip.mkv", option[] = "-platform", offscreen[] = "offscreen";
  struct Case {
    std::vector<char*> argv;
    std::optional<std::string> variable;
    std::vector<std::string> expected;
  } cases[] = {
      {{program, file}, std::nullopt, {"demoplayer", "-platform", "xcb", "clip.mkv"}},
      {{program, file}, "offscreen", {"demoplayer", "clip.mkv"}},
      {{program, option, offscreen, file}, std::nullopt, {"demoplayer", "-platform", "offscreen", "clip.mkv"}},
  };
  for (Case& c : cases) {
    ScopedVariable platform("QT_QPA_PLATFORM", c.variable);
    const std::vector<char*> chosen = ArgumentsChoosingX11(static_cast<int>(c.argv.size()), c.argv.data());
    ASSERT_EQ(chosen.size(), c.expected.size() + 1);
    EXPECT_EQ(chosen.back(), nullptr);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_STREQ(chosen[i], c.expected[i].c_str());
  }
}

// Off xcb the video cannot be shown, and the user is told why.
TEST(DemoProgram, SaysWhyTheVideoCannotBeShownOffX11) {
  EXPECT_TRUE(VideoPlatformProblem("xcb", true).isEmpty());
  EXPECT_TRUE(VideoPlatformProblem("wayland", false).startsWith("No X display is reachable"));
  EXPECT_TRUE(VideoPlatformProblem("wayland", true).contains("\"wayland\" platform"));
}

}  // namespace
