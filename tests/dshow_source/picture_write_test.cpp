// Writing decoded pictures into sample buffers of exactly PictureBytes: whatever the size asked
// for and the layout, nothing is written past the end of the buffer (libswscale stores whole vector
// blocks, so a row whose width is not a multiple of the block must not be scaled in place).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "source_engine.h"

namespace {

using dshow::source::Picture;
using dshow::source::PictureBytes;
using dshow::source::PictureLayout;
using dshow::source::SourceEngine;
using dshow::source::VideoDecoder;

constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;

struct Shape {
  PictureLayout layout;
  int width, height;
};

// Writes every picture in each shape into a buffer followed by a guard zone, and counts the
// writes that touched the guard.
class GuardedWriter : public dshow::source::StreamTarget {
 public:
  explicit GuardedWriter(std::vector<Shape> shapes) : shapes_(std::move(shapes)) {}
  HRESULT DeliverNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  HRESULT DeliverPicture(const Picture& picture, VideoDecoder& decoder) override {
    for (const Shape& shape : shapes_) {
      const size_t bytes = PictureBytes(shape.layout, shape.width, shape.height);
      std::vector<uint8_t> buffer(bytes + kGuardBytes, kGuard);
      if (!decoder.writer()->Write(picture.frame, shape.layout, shape.width, shape.height, buffer.data())) ++failed;
      for (size_t i = bytes; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) {
          ++overruns;
          break;
        }
      ++writes;
    }
    return S_OK;
  }
  HRESULT DeliverEndOfStream() override {
    ended = true;
    return S_OK;
  }

  int writes = 0, overruns = 0, failed = 0;
  std::atomic<bool> ended = false;

 private:
  std::vector<Shape> shapes_;
};

TEST(PictureWriteTest, NothingIsWrittenPastTheBufferAtAnySizeOrLayout) {
  const std::string path =
      vgtest::MakeMedia("write-40x30.mkv", "-f lavfi -i testsrc2=size=40x30:rate=10:duration=0.5 -c:v mpeg4");
  ASSERT_FALSE(path.empty());
  std::unique_ptr<SourceEngine> engine;
  ASSERT_EQ(SourceEngine::Load(path, &engine), S_OK);
  ASSERT_EQ(engine->streams().size(), 1u);

  std::vector<Shape> shapes;
  for (PictureLayout layout : {PictureLayout::kI420, PictureLayout::kYV12, PictureLayout::kRGB32})
    for (auto [width, height] : {std::pair{40, 30}, {33, 17}, {70, 50}, {2, 2}})
      shapes.push_back({layout, width, height});
  GuardedWriter writer(shapes);
  engine->Start({&writer});
  for (int waited = 0; !writer.ended && waited < 30000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  engine->Stop();

  ASSERT_TRUE(writer.ended);
  EXPECT_EQ(writer.writes, 5 * static_cast<int>(shapes.size()));
  EXPECT_EQ(writer.failed, 0);
  EXPECT_EQ(writer.overruns, 0);
}

}  // namespace
