// The file source's video samples carry their picture as decoded: a reader that asks for the buffer
// gets the picture the decoder would have written (turned upright), written only then; a renderer
// that takes the picture as decoded gets it only when it is upright at the connection's size and
// nobody has had the buffer (which may have been changed in place); and a sample still held when its
// decoder has gone still writes its picture.
#include "picture_sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "marked_picture.h"
#include "source_engine.h"
#include "tbc_mem_allocator.h"

namespace {

using dshow::source::Picture;
using dshow::source::PictureBytes;
using dshow::source::PictureLayout;
using dshow::source::PictureSample;
using dshow::source::SourceEngine;
using dshow::source::VideoDecoder;

constexpr uint8_t kUnwritten = 0xA5;
constexpr PictureLayout kLayout = PictureLayout::kI420;

// Wraps the first picture in a sample of `allocator` and keeps, beside it, what the decoder writes
// for it. The streaming thread writes; the test reads after `done`.
class FirstSampleTarget : public dshow::source::StreamTarget {
 public:
  explicit FirstSampleTarget(IMemAllocator* allocator) : allocator_(allocator) {}
  HRESULT DeliverNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  HRESULT DeliverPicture(const Picture& picture, VideoDecoder& decoder) override {
    width = decoder.format().width;
    height = decoder.format().height;
    const size_t bytes = PictureBytes(kLayout, width, height);
    expected.resize(bytes);
    decoder.writer()->Write(picture.frame, kLayout, width, height, expected.data());
    ComPtr<IMediaSample> buffer;
    if (allocator_->GetBuffer(buffer.Put(), nullptr, nullptr, 0) == S_OK && size_t(buffer->GetSize()) >= bytes) {
      buffer->GetPointer(&raw_buffer);
      std::memset(raw_buffer, kUnwritten, bytes);
      sample = PictureSample::Make(std::move(buffer), picture.frame, {kLayout, width, height}, decoder.writer());
    }
    done = true;
    return S_FALSE;  // enough: ends the stream's thread
  }
  HRESULT DeliverEndOfStream() override { return S_OK; }

  // Whether the sample's buffer still holds nothing of the picture.
  bool Unwritten() const {
    const size_t bytes = PictureBytes(kLayout, width, height);
    for (size_t i = 0; i < bytes; ++i)
      if (raw_buffer[i] != kUnwritten) return false;
    return true;
  }

  ComPtr<PictureSample> sample;
  std::vector<uint8_t> expected;
  int width = 0, height = 0;
  std::atomic<bool> done = false;

 private:
  IMemAllocator* allocator_;
  BYTE* raw_buffer = nullptr;
};

TEST(PictureSampleTest, WritesItsPictureWhenAskedEvenAfterItsDecoderWentAndOffersItAsDecodedOnlyUntouched) {
  for (int degrees : {0, 90}) {
    SCOPED_TRACE(testing::Message() << degrees << " degrees");
    const std::string path = vgtest::RotatedClip(degrees);
    ASSERT_FALSE(path.empty());
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(TBCMemAllocator::CreateInstance(allocator.Put()), S_OK);
    ALLOCATOR_PROPERTIES wanted{1, LONG(PictureBytes(kLayout, 320, 320)), 1, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);

    FirstSampleTarget target(allocator.get());
    {
      std::unique_ptr<SourceEngine> engine;
      ASSERT_EQ(SourceEngine::Load(path, &engine), S_OK);
      engine->Start({&target});
      for (int waited = 0; !target.done && waited < 30000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      engine->Stop();
    }  // the decoder goes; the sample stays
    ASSERT_TRUE(target.sample);
    EXPECT_TRUE(target.Unwritten()) << "the picture was written before anyone asked for it";

    ComPtr<dshow::source::IDecodedFrame> decoded;
    ASSERT_EQ(target.sample->QueryInterface(dshow::source::IID_IDecodedFrame, decoded.PutVoid()), S_OK);
    const AVFrame* frame = decoded->DecodedFrame();
    if (degrees == 0) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->width, target.width);
      EXPECT_EQ(frame->height, target.height);
    } else {
      EXPECT_EQ(frame, nullptr) << "a picture to be turned is offered as decoded";
    }
    EXPECT_TRUE(target.Unwritten());

    BYTE* data = nullptr;
    ASSERT_EQ(target.sample->GetPointer(&data), S_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, target.expected.data(), target.expected.size()), 0)
        << "the buffer does not hold what the decoder writes";
    EXPECT_EQ(decoded->DecodedFrame(), nullptr) << "offered as decoded after its buffer was handed out";
    decoded = nullptr;
    target.sample = nullptr;
    EXPECT_EQ(allocator->Decommit(), S_OK);
  }
}

}  // namespace
