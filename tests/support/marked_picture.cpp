/*
 * Makes blue pictures with a red block in the top-left quarter and works out from pixels which
 * corner that block ended up in. Each file comes from a MakeMedia call that takes a file name and
 * ffmpeg arguments; the turned clips and the cover-art files use an earlier result as input, and
 * an empty path from that step is passed on to the caller. ShownCorner gives the corner to hand to
 * CheckMarkedPicture for a clip from RotatedClip.
 */
#include "marked_picture.h"

#include <cstdio>
#include <cstdlib>

#include "fixtures.h"

namespace vgtest {
namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

// The marked picture as an ffmpeg filter source of `width` x `height` at 25 per second.
std::string MarkedSource(int width, int height, const std::string& duration) {
  // The comma chains drawbox onto the colour source, so both form one lavfi input. For 320 x 160
  // the red block is 80 x 40.
  return "-f lavfi -i color=c=blue:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=25:d=" +
         duration + ",drawbox=x=0:y=0:w=" + std::to_string(width / 4) + ":h=" + std::to_string(height / 4) +
         ":c=red:t=fill";
}

// The fallback also serves "mka", which CoverArtFile handles separately only for the picture.
std::string AudioCodecFor(const std::string& extension) {
  if (extension == "mp3") return "libmp3lame";
  if (extension == "m4a") return "aac";
  if (extension == "flac") return "flac";
  return "libvorbis";
}

// Compares channel by channel and ignores the top byte. The tolerance of 60 absorbs lossy video
// coding: 0xF01010 passes as red, being off by 15, 16 and 16, while blue is off by 255 in two
// channels.
bool Near(uint32_t pixel, uint32_t rgb) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((pixel >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 60) return false;
  }
  return true;
}

}  // namespace

std::string RotatedClip(int degrees) {
  const std::string upright =
      MakeMedia("marked-320x160.mp4", MarkedSource(320, 160, "2") +
                                          " -f lavfi -i sine=f=440:r=48000:d=2 -c:v libx264 -preset ultrafast "
                                          "-pix_fmt yuv420p -g 25 -c:a aac -shortest");
  if (degrees == 0 || upright.empty()) return upright;
  // The command line writes the rotate tag as a display matrix only when it copies the stream.
  const std::string turn = std::to_string(degrees);
  return MakeMedia("marked-320x160-rotate" + turn + ".mp4",
                   "-i " + Quote(upright) + " -map 0 -c copy -metadata:s:v:0 rotate=" + turn);
}

Corner ShownCorner(int degrees) {
  // The tag's angle turns the picture counterclockwise (ffprobe reports the matrix's rotation as
  // the same number of degrees, and ffmpeg's own decode turns it that way).
  switch (degrees) {
    case 90: return Corner::kBottomLeft;
    case 180: return Corner::kBottomRight;
    case 270: return Corner::kTopRight;
    default: return Corner::kTopLeft;
  }
}

std::string CoverPicture() {
  return MakeMedia("marked-cover-160x120.png", MarkedSource(160, 120, "1") + " -frames:v 1");
}

std::string CoverArtFile(const std::string& extension) {
  const std::string cover = CoverPicture();
  if (cover.empty()) return "";
  const std::string tone = "-f lavfi -i sine=f=440:r=44100:d=3 ";
  const std::string codec = AudioCodecFor(extension);
  // Matroska takes the picture as an attachment, which needs a MIME type; the other containers
  // take it as a video stream marked attached_pic.
  if (extension == "mka") {
    return MakeMedia("cover-art." + extension,
                     tone + "-c:a " + codec + " -attach " + Quote(cover) + " -metadata:s:t mimetype=image/png");
  }
  return MakeMedia("cover-art." + extension, tone + "-i " + Quote(cover) + " -map 0 -map 1 -c:a " + codec +
                                                 " -c:v png -disposition:v attached_pic");
}

std::string CheckMarkedPicture(const std::vector<uint32_t>& pixels, int width, const RECT& area, Corner red) {
  // An eighth is half the block's quarter, so the sample sits mid-block, away from blurred edges.
  // In a 320 x 160 area at the origin the insets are 40 and 20, giving samples from (40,20) to
  // (279,139); right and bottom are exclusive, hence the - 1.
  const int inset_x = (area.right - area.left) / 8;
  const int inset_y = (area.bottom - area.top) / 8;
  const struct {
    Corner corner;
    int x, y;
  } samples[] = {{Corner::kTopLeft, area.left + inset_x, area.top + inset_y},
                 {Corner::kTopRight, area.right - 1 - inset_x, area.top + inset_y},
                 {Corner::kBottomLeft, area.left + inset_x, area.bottom - 1 - inset_y},
                 {Corner::kBottomRight, area.right - 1 - inset_x, area.bottom - 1 - inset_y}};
  std::string problems;
  for (const auto& sample : samples) {
    const size_t at = size_t(sample.y) * width + sample.x;
    // The column needs its own check: with a width of 100, (120,0) would otherwise read the pixel
    // at (20,1).
    if (sample.x < 0 || sample.y < 0 || sample.x >= width || at >= pixels.size()) return "the area lies outside the pixels";
    const uint32_t want = sample.corner == red ? kRed : kBlue;
    if (Near(pixels[at], want)) continue;
    char text[96];
    std::snprintf(text, sizeof text, "(%d,%d) is %06X not %06X; ", sample.x, sample.y, pixels[at], want);
    problems += text;
  }
  return problems;
}

}  // namespace vgtest
