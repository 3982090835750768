// Replays every input kept in fuzz/regressions (inputs that once crashed or hung a fuzz target)
// through the path of the target that found it, and the seed files made by fuzz/make-seeds through
// both paths. A crash, a sanitizer report or a hang past the test's timeout fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fixtures.h"
#include "fuzz_inputs.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

fs::path Seeds() {
  const fs::path folder = fs::path(vgtest::FixtureDir()) / "fuzz-seeds";
  EXPECT_EQ(vgtest::RunCommand(std::string(VG_FUZZ_SOURCE_DIR) + "/make-seeds " + folder.string()), 0);
  return folder;
}

class FuzzReplay : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    vgfuzz::QuietFfmpeg();
    host_ready_ = vgfuzz::SetUpHost(vgtest::BinDir() + "/libvidgraph.so");
  }
  static bool host_ready_;
};
bool FuzzReplay::host_ready_ = false;

TEST_F(FuzzReplay, SourcePathSurvivesKeptInputsAndSeeds) {
  std::vector<fs::path> inputs = FilesIn(fs::path(VG_FUZZ_REGRESSIONS) / "source");
  const std::vector<fs::path> seeds = FilesIn(Seeds());
  ASSERT_GT(seeds.size(), 20u);
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::vector<uint8_t> bytes = ReadAll(input);
    vgfuzz::FeedSource(bytes.data(), bytes.size());
  }
}

TEST_F(FuzzReplay, HostPathSurvivesKeptInputsAndSeeds) {
  ASSERT_TRUE(host_ready_);
  std::vector<fs::path> inputs = FilesIn(fs::path(VG_FUZZ_REGRESSIONS) / "host");
  const std::vector<fs::path> seeds = FilesIn(Seeds());
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::vector<uint8_t> bytes = ReadAll(input);
    vgfuzz::FeedHost(bytes.data(), bytes.size());
  }
}

}  // namespace
