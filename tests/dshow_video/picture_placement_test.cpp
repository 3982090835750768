// Where pictures land in a window: letter box, stretch, source rectangles and clipping.
#include "picture_placement.h"

#include <gtest/gtest.h>

#include "colour_bars.h"

namespace {

using dshow::video::BarsAround;
using dshow::video::PlacePicture;
using dshow::video::SourceRect;
using vgtest::video::FormatOf;
using vgtest::video::PixelLayout;

std::string Show(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// Each row gives the crop in picture pixels and the target in window pixels, for a 640 x 480
// window. A 4:3 picture in 640 x 360 keeps the full height, so it is 360 * 4 / 3 = 480 wide and
// starts at (640 - 480) / 2 = 80. The left half of 640 x 480 is 320 x 480, which fits unscaled and
// starts at (640 - 320) / 2 = 160. In the last row the destination is twice the window each way,
// so only the top left quarter of the picture, 320 x 240, is left as the crop.
TEST(PicturePlacement, FitsThePictureIntoTheDestination) {
  const SourceRect whole = SourceRect::WholePicture();
  struct Case {
    const char* what;
    int width, height;
    SourceRect source;
    RECT destination;
    bool keep_aspect;
    RECT crop, target;
  } cases[] = {
      {"4:3 letter-boxed left and right", 640, 480, whole, {0, 0, 640, 360}, true, {0, 0, 640, 480}, {80, 0, 560, 360}},
      {"16:9 fills 16:9", 1920, 1080, whole, {0, 0, 640, 360}, true, {0, 0, 1920, 1080}, {0, 0, 640, 360}},
      {"16:9 letter-boxed above and below", 1280, 720, whole, {0, 0, 640, 480}, true, {0, 0, 1280, 720},
       {0, 60, 640, 420}},
      {"stretched", 640, 480, whole, {0, 0, 640, 360}, false, {0, 0, 640, 480}, {0, 0, 640, 360}},
      {"offset destination", 640, 480, whole, {100, 50, 420, 290}, true, {0, 0, 640, 480}, {100, 50, 420, 290}},
      {"left half, normalized", 640, 480, {0, 0, 0.5, 1, false}, {0, 0, 640, 480}, true, {0, 0, 320, 480},
       {160, 0, 480, 480}},
      {"left half, in pixels", 640, 480, {0, 0, 320, 480, true}, {0, 0, 640, 480}, true, {0, 0, 320, 480},
       {160, 0, 480, 480}},
      {"pixel source beyond the picture is cut to it", 640, 480, {0, 0, 9999, 9999, true}, {0, 0, 640, 360}, true,
       {0, 0, 640, 480}, {80, 0, 560, 360}},
      {"destination beyond the window is clipped", 640, 480, whole, {0, 0, 1280, 960}, false, {0, 0, 320, 240},
       {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    const auto placement =
        PlacePicture(FormatOf(PixelLayout::kI420, c.width, c.height), c.source, c.destination, c.keep_aspect, 640, 480);
    ASSERT_TRUE(placement) << c.what;
    EXPECT_EQ(placement->crop, c.crop) << c.what << ": " << Show(placement->crop);
    EXPECT_EQ(placement->target, c.target) << c.what << ": " << Show(placement->target);
  }
}

// By its pixels alone the picture is 5:4 and would be 360 * 5 / 4 = 450 wide, with bars at the
// sides. A full 640 shows that the aspect ratio in the format decides the shape.
TEST(PicturePlacement, DisplayAspectRatioOfVideoInfo2) {
  // 720 x 576 pixels shown at 16:9 fill a 16:9 destination exactly.
  auto format = *dshow::video::ParseVideoType(vgtest::video::VideoType(PixelLayout::kI420, 720, 576, false, 16, 9).get());
  const auto placement = PlacePicture(format, SourceRect::WholePicture(), {0, 0, 640, 360}, true, 640, 360);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->target, (RECT{0, 0, 640, 360}));
}

TEST(PicturePlacement, EmptyDestinationOrSourcePlacesNothing) {
  const auto format = FormatOf(PixelLayout::kI420, 640, 480);
  // Besides zero sizes there are rectangles with right before left. In the last one both sides are
  // negative, so width times height is positive and a test of the area alone would let it through.
  const RECT empty_destinations[] = {{0, 0, 0, 0}, {0, 0, 640, 0}, {100, 100, 50, 200}, {0, 0, -640, -360}};
  for (const RECT& destination : empty_destinations) {
    EXPECT_FALSE(PlacePicture(format, SourceRect::WholePicture(), destination, true, 640, 360)) << Show(destination);
  }
  EXPECT_FALSE(PlacePicture(format, {0.5, 0, 0.5, 1, false}, {0, 0, 640, 360}, true, 640, 360));
  // The source starts at column 700 of a 640 wide picture, so cutting it to the picture leaves
  // nothing.
  EXPECT_FALSE(PlacePicture(format, {700, 0, 800, 10, true}, {0, 0, 640, 360}, true, 640, 360));
  EXPECT_FALSE(PlacePicture(format, SourceRect::WholePicture(), {700, 0, 900, 360}, true, 640, 360))
      << "destination outside the window";
}

// The width here is 2147483647 + 2147483647 = 4294967294, more than a 32-bit signed integer holds,
// so sizes have to be worked out in a wider type.
TEST(PicturePlacement, RectanglesSpanningTheWholeCoordinateRangeStayInTheWindow) {
  const auto format = FormatOf(PixelLayout::kI420, 640, 480);
  const RECT huge{-2147483647, -2147483647, 2147483647, 2147483647};
  // Even letter-boxed to 4:3, the picture in this square destination reaches far past the window
  // on every side, so both modes give the whole window as target. The crop is only bounded, not
  // fixed to exact numbers.
  for (bool keep_aspect : {true, false}) {
    const auto placement = PlacePicture(format, {0, 0, 2147483647.0, 2147483647.0, true}, huge, keep_aspect, 640, 360);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->target, (RECT{0, 0, 640, 360}));
    EXPECT_GE(placement->crop.left, 0);
    EXPECT_LE(placement->crop.right, 640);
    EXPECT_LT(placement->crop.left, placement->crop.right);
  }
  // The target already covers the window, so the rest of the huge destination, all of it outside,
  // yields no bars.
  EXPECT_EQ(BarsAround(huge, {0, 0, 640, 360}, 640, 360).size(), 0u);
}

// The order of the bars is part of what is checked: left before right, above before below. A
// picture that fills its destination gives an empty list.
TEST(PicturePlacement, BarsCoverTheRestOfTheDestination) {
  const std::vector<RECT> sides = BarsAround({0, 0, 640, 360}, {80, 0, 560, 360}, 640, 360);
  ASSERT_EQ(sides.size(), 2u);
  EXPECT_EQ(sides[0], (RECT{0, 0, 80, 360}));
  EXPECT_EQ(sides[1], (RECT{560, 0, 640, 360}));
  EXPECT_TRUE(BarsAround({0, 0, 640, 360}, {0, 0, 640, 360}, 640, 360).empty());
  const std::vector<RECT> above_below = BarsAround({0, 0, 640, 480}, {0, 60, 640, 420}, 640, 480);
  ASSERT_EQ(above_below.size(), 2u);
  EXPECT_EQ(above_below[0], (RECT{0, 0, 640, 60}));
  EXPECT_EQ(above_below[1], (RECT{0, 420, 640, 480}));
  // Only what lies in the window is painted.
  const std::vector<RECT> clipped = BarsAround({0, 0, 1000, 360}, {80, 0, 560, 360}, 640, 360);
  ASSERT_EQ(clipped.size(), 2u);
  // The destination runs on to 1000, but the right bar ends at the window's edge, 640.
  EXPECT_EQ(clipped[1], (RECT{560, 0, 640, 360}));
}

}  // namespace
