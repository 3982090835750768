// The demo as a program of its own, started as a user or a script starts it.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_harness.h"
#include "fixtures.h"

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

}  // namespace
