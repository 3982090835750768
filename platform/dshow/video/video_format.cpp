#include "video_format.h"

#include <cstdlib>

namespace dshow::video {
namespace {

// Larger pictures than this are refused: they point to a broken header, not to real video.
constexpr int kMaxDimension = 16384;

std::optional<PixelLayout> LayoutOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) return PixelLayout::kI420;
  if (subtype == MEDIASUBTYPE_YV12) return PixelLayout::kYV12;
  if (subtype == MEDIASUBTYPE_RGB32) return PixelLayout::kRgb32;
  return std::nullopt;
}

struct FormatBlock {
  const RECT* source;
  const BITMAPINFOHEADER* bitmap;
  const VIDEOINFOHEADER2* info2;  // null for FORMAT_VideoInfo
};

std::optional<FormatBlock> FormatBlockOf(const AM_MEDIA_TYPE& type) {
  if (!type.pbFormat) return std::nullopt;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    return FormatBlock{&info->rcSource, &info->bmiHeader, nullptr};
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    return FormatBlock{&info->rcSource, &info->bmiHeader, info};
  }
  return std::nullopt;
}

bool IsPlanar(PixelLayout layout) { return layout != PixelLayout::kRgb32; }

// rcSource when it names a non-empty part of the buffer, else the whole buffer. Planar pictures
// start on even rows and columns, where a chroma sample starts.
RECT VisiblePicture(const RECT& source, int width, int height, PixelLayout layout) {
  const RECT whole{0, 0, width, height};
  if (source.left < 0 || source.top < 0 || source.right > width || source.bottom > height) return whole;
  RECT picture = source;
  if (IsPlanar(layout)) {
    picture.left &= ~1;
    picture.top &= ~1;
  }
  if (picture.right <= picture.left || picture.bottom <= picture.top) return whole;
  return picture;
}

}  // namespace

size_t VideoFormat::FrameBytes() const {
  const size_t width = size_t(buffer_width);
  const size_t height = size_t(buffer_height);
  if (layout == PixelLayout::kRgb32) return width * 4 * height;
  return width * height + 2 * (width / 2) * ((height + 1) / 2);
}

std::optional<VideoFormat> ParseVideoType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video) return std::nullopt;
  const std::optional<PixelLayout> layout = LayoutOf(type.subtype);
  const std::optional<FormatBlock> block = FormatBlockOf(type);
  if (!layout || !block) return std::nullopt;

  const BITMAPINFOHEADER& bitmap = *block->bitmap;
  const int width = bitmap.biWidth;
  const int height = std::abs(bitmap.biHeight);
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
  // Planar rows hold two luma samples per chroma sample; an odd row length has no valid chroma stride.
  if (IsPlanar(*layout) && width % 2 != 0) return std::nullopt;
  if (*layout == PixelLayout::kRgb32 && bitmap.biBitCount != 32) return std::nullopt;

  VideoFormat format;
  format.layout = *layout;
  format.buffer_width = width;
  format.buffer_height = height;
  format.picture = VisiblePicture(*block->source, width, height, *layout);
  format.bottom_up = *layout == PixelLayout::kRgb32 && bitmap.biHeight > 0;
  format.aspect_x = format.PictureWidth();
  format.aspect_y = format.PictureHeight();
  if (block->info2 && block->info2->dwPictAspectRatioX > 0 && block->info2->dwPictAspectRatioY > 0 &&
      block->info2->dwPictAspectRatioX <= uint32_t(kMaxDimension) &&
      block->info2->dwPictAspectRatioY <= uint32_t(kMaxDimension)) {
    format.aspect_x = int(block->info2->dwPictAspectRatioX);
    format.aspect_y = int(block->info2->dwPictAspectRatioY);
  }
  return format;
}

}  // namespace dshow::video
