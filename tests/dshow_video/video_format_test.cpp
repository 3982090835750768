// Which media types the renderers take, and what they read from them.
#include "video_format.h"

#include <gtest/gtest.h>

#include "colour_bars.h"

namespace {

using dshow::video::ParseVideoType;
using dshow::video::VideoFormat;
using vgtest::video::PixelLayout;
using vgtest::video::VideoType;

// Each row must be accepted and give the stated layout, whether the format block is the plain one
// or the kind that carries an aspect ratio. I420 and IYUV are two subtypes for the same layout, so
// both rows expect kI420.
TEST(VideoFormat, TakesPlanarYuvAndRgb32InBothFormatBlocks) {
  struct Case {
    GUID subtype;
    PixelLayout layout;
    bool info2;
  } cases[] = {
      {MEDIASUBTYPE_I420, PixelLayout::kI420, false}, {MEDIASUBTYPE_IYUV, PixelLayout::kI420, false},
      {MEDIASUBTYPE_YV12, PixelLayout::kYV12, false}, {MEDIASUBTYPE_RGB32, PixelLayout::kRgb32, false},
      {MEDIASUBTYPE_I420, PixelLayout::kI420, true},  {MEDIASUBTYPE_RGB32, PixelLayout::kRgb32, true},
  };
  for (const Case& c : cases) {
    // The trailing pair is an aspect ratio: 4 and 3 for the info2 rows, zeros for the rows that
    // should get the older block.
    VideoType type(c.layout, 320, 240, false, c.info2 ? 4 : 0, c.info2 ? 3 : 0);
    // The layout alone cannot say which of I420 and IYUV is meant, so the row's own subtype is
    // written over whatever the constructor chose.
    type.get().subtype = c.subtype;
    const auto format = ParseVideoType(type.get());
    // This has to be an ASSERT, because the lines below dereference the result, which is empty
    // when a type is refused.
    ASSERT_TRUE(format) << "subtype " << std::hex << c.subtype.Data1 << " info2 " << c.info2;
    EXPECT_EQ(format->layout, c.layout);
    EXPECT_EQ(format->buffer_width, 320);
    EXPECT_EQ(format->buffer_height, 240);
    EXPECT_EQ(format->picture, (RECT{0, 0, 320, 240}));
  }
}

TEST(VideoFormat, RefusesOtherTypesAndBrokenHeaders) {
  struct Case {
    const char* what;
    void (*spoil)(VideoType&);
  } cases[] = {
      {"audio", [](VideoType& t) { t.get().majortype = MEDIATYPE_Audio; }},
      {"NV12", [](VideoType& t) { t.get().subtype = MEDIASUBTYPE_NV12; }},
      {"RGB24", [](VideoType& t) { t.get().subtype = MEDIASUBTYPE_RGB24; }},
      {"wave format block", [](VideoType& t) { t.get().formattype = FORMAT_WaveFormatEx; }},
      {"short format block", [](VideoType& t) { t.get().cbFormat = sizeof(VIDEOINFOHEADER) - 1; }},
      {"no format block", [](VideoType& t) { t.get().pbFormat = nullptr; }},
      {"zero width", [](VideoType& t) { t.bitmap().biWidth = 0; }},
      {"negative width", [](VideoType& t) { t.bitmap().biWidth = -320; }},
      {"zero height", [](VideoType& t) { t.bitmap().biHeight = 0; }},
      {"huge", [](VideoType& t) { t.bitmap().biWidth = 1 << 20; }},
      {"odd planar width", [](VideoType& t) { t.bitmap().biWidth = 321; }},
  };
  for (const Case& c : cases) {
    // A fresh type for each row keeps the edits from piling up. The test above accepts I420 at 320
    // x 240, so the one field that the row changes is what causes the refusal.
    VideoType type(PixelLayout::kI420, 320, 240);
    c.spoil(type);
    EXPECT_FALSE(ParseVideoType(type.get())) << c.what;
  }
  // This case needs an RGB32 type to start from, so it stands outside the I420 loop. The subtype
  // is one that is taken; only the bit count contradicts it.
  VideoType rgb24_bits(PixelLayout::kRgb32, 320, 240);
  rgb24_bits.bitmap().biBitCount = 24;
  EXPECT_FALSE(ParseVideoType(rgb24_bits.get())) << "RGB32 subtype with 24 bits a pixel";
}

TEST(VideoFormat, AspectRatioComesFromVideoInfo2ElseFromThePixels) {
  // Anamorphic 720 x 576 shown at 16:9.
  EXPECT_EQ(ParseVideoType(VideoType(PixelLayout::kI420, 720, 576, false, 16, 9).get())->aspect_x, 16);
  EXPECT_EQ(ParseVideoType(VideoType(PixelLayout::kI420, 720, 576, false, 16, 9).get())->aspect_y, 9);
  // With no ratio given, the picture's size is reported as it is: 640 to 480, not reduced to 4 to
  // 3. The VideoType here is a temporary that is gone after this statement, so the parsed format
  // must hold its own values and not point into the media type.
  const auto square = ParseVideoType(VideoType(PixelLayout::kI420, 640, 480).get());
  EXPECT_EQ(square->aspect_x, 640);
  EXPECT_EQ(square->aspect_y, 480);
}

TEST(VideoFormat, RowOrderAndFrameSize) {
  const auto top_down = ParseVideoType(VideoType(PixelLayout::kRgb32, 64, 48, false).get());
  const auto bottom_up = ParseVideoType(VideoType(PixelLayout::kRgb32, 64, 48, true).get());
  EXPECT_FALSE(top_down->bottom_up);
  EXPECT_TRUE(bottom_up->bottom_up);
  EXPECT_EQ(bottom_up->FrameBytes(), 64u * 48 * 4);
  // YUV rows are top-down whatever the sign of the height; odd heights round the chroma rows up.
  VideoType yuv(PixelLayout::kYV12, 64, 49);
  // The sign is set by hand after construction, so that the height is both odd and negative in a
  // single planar case.
  yuv.bitmap().biHeight = -49;
  const auto planar = ParseVideoType(yuv.get());
  EXPECT_FALSE(planar->bottom_up);
  // The luma plane is 64 * 49 = 3136 bytes. Each chroma plane is 32 wide and (49 + 1) / 2 = 25
  // rows high, or 800 bytes, which makes 4736 in all. Rounding the rows down to 24 would come out
  // 64 bytes short.
  EXPECT_EQ(planar->FrameBytes(), 64u * 49 + 2 * 32 * 25);
}

TEST(VideoFormat, SourceRectangleNamesThePictureInsideWiderRows) {
  // A decoder that pads rows to 352 pixels shows 320 of them.
  VideoType padded(PixelLayout::kI420, 352, 240);
  padded.source_rect() = {0, 0, 320, 240};
  const auto format = ParseVideoType(padded.get());
  EXPECT_EQ(format->buffer_width, 352);
  EXPECT_EQ(format->picture, (RECT{0, 0, 320, 240}));
  // The ratio falls back to the picture's 320 and not to the 352 of the padded rows, or the
  // padding would distort the shape.
  EXPECT_EQ(format->aspect_x, 320);
  // A source rectangle that leaves the buffer is not believed.
  padded.source_rect() = {0, 0, 400, 240};
  EXPECT_EQ(ParseVideoType(padded.get())->picture, (RECT{0, 0, 352, 240}));
}

}  // namespace
