/*
 * Builds the media types for decoded audio and video and reads back what a connection agreed on.
 * Both builders clear the record, attach a zeroed format block of the right header type, fill it,
 * and then set the major type, subtype and sample size to agree with it. The readers go the other
 * way: they check the types and the block's length before they look inside it. The functions share
 * no state, and the layout chosen for a picture decides its subtype, compression code and bit
 * count together.
 */
#include "media_types.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/rational.h>
}

namespace dshow::source {
namespace {

// The first character lands in the lowest byte: 'I', '4', '2', '0' gives 0x30323449. The casts
// through uint8_t keep a negative char from spreading its sign into the higher bytes.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

void ResetType(AM_MEDIA_TYPE* type) { std::memset(type, 0, sizeof *type); }

// The type is touched only once the allocation has succeeded, so on failure it keeps no format and
// no dangling length. Fields the caller leaves alone stay 0.
template <class Header>
Header* AllocateFormat(AM_MEDIA_TYPE* type, const GUID& format_type) {
  void* block = CoTaskMemAlloc(sizeof(Header));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(Header));
  type->formattype = format_type;
  type->cbFormat = sizeof(Header);
  type->pbFormat = static_cast<BYTE*>(block);
  return static_cast<Header*>(block);
}

BITMAPINFOHEADER PictureHeader(PictureLayout layout, int width, int height) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  switch (layout) {
    case PictureLayout::kI420:
      header.biCompression = MakeFourCC('I', '4', '2', '0');
      // 8 bits of luma per pixel plus two chroma planes at a quarter of the size: 8 + 2 + 2 = 12.
      header.biBitCount = 12;
      break;
    case PictureLayout::kYV12:
      header.biCompression = MakeFourCC('Y', 'V', '1', '2');
      header.biBitCount = 12;
      break;
    case PictureLayout::kRGB32:
      header.biCompression = BI_RGB;
      header.biBitCount = 32;
      break;
  }
  header.biSizeImage = static_cast<DWORD>(PictureBytes(layout, width, height));
  return header;
}

const GUID& SubtypeOf(PictureLayout layout) {
  switch (layout) {
    case PictureLayout::kI420: return MEDIASUBTYPE_I420;
    case PictureLayout::kYV12: return MEDIASUBTYPE_YV12;
    case PictureLayout::kRGB32: return MEDIASUBTYPE_RGB32;
  }
  return MEDIASUBTYPE_I420;
}

}  // namespace

// `type` must not own a format block on entry: it is zeroed without freeing anything. On
// E_OUTOFMEMORY it is left all zero.
HRESULT MakeAudioType(const AudioFormat& format, AM_MEDIA_TYPE* type) {
  ResetType(type);
  auto* wave = AllocateFormat<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
  if (!wave) return E_OUTOFMEMORY;
  wave->wFormatTag = format.is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wave->nChannels = static_cast<WORD>(format.channels);
  wave->nSamplesPerSec = static_cast<DWORD>(format.rate);
  wave->nBlockAlign = static_cast<WORD>(format.block_align());
  // Needs the rate and block size set just above: 48000 blocks a second of 4 bytes each give
  // 192000.
  wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nBlockAlign;
  wave->wBitsPerSample = static_cast<WORD>(format.bits);
  wave->cbSize = 0;
  type->majortype = MEDIATYPE_Audio;
  type->subtype = format.is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = wave->nBlockAlign;
  return S_OK;
}

// Like MakeAudioType, overwrites `type` without freeing an earlier block. The picture header is
// the same for both format blocks; only the one with the aspect ratio can describe pixels that are
// not square.
HRESULT MakeVideoType(const VideoFormat& format, PictureLayout layout, bool with_aspect, AM_MEDIA_TYPE* type) {
  ResetType(type);
  const RECT whole{0, 0, format.width, format.height};
  const BITMAPINFOHEADER header = PictureHeader(layout, format.width, format.height);
  if (with_aspect) {
    auto* info = AllocateFormat<VIDEOINFOHEADER2>(type, FORMAT_VideoInfo2);
    if (!info) return E_OUTOFMEMORY;
    info->rcSource = info->rcTarget = whole;
    info->AvgTimePerFrame = format.frame_time;
    AVRational display{0, 1};
    // Display aspect is the picture size times the pixel's aspect, reduced: 720x576 with pixels of
    // 16:15 gives 11520:8640, stored as 4:3. The products are taken in 64 bits, and the limit
    // keeps both terms small enough for the int fields.
    av_reduce(&display.num, &display.den, static_cast<int64_t>(format.width) * format.sample_aspect.num,
              static_cast<int64_t>(format.height) * format.sample_aspect.den, 1 << 30);
    info->dwPictAspectRatioX = static_cast<DWORD>(display.num);
    info->dwPictAspectRatioY = static_cast<DWORD>(display.den);
    info->bmiHeader = header;
  } else {
    auto* info = AllocateFormat<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    if (!info) return E_OUTOFMEMORY;
    info->rcSource = info->rcTarget = whole;
    info->AvgTimePerFrame = format.frame_time;
    info->bmiHeader = header;
  }
  type->majortype = MEDIATYPE_Video;
  type->subtype = SubtypeOf(layout);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = header.biSizeImage;
  return S_OK;
}

std::optional<PictureShape> ReadPictureShape(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video || !type.pbFormat) return std::nullopt;
  const BITMAPINFOHEADER* header = nullptr;
  // The length must cover the whole header before the block is cast, since a short block would be
  // read past its end.
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    header = &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  else if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
    header = &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  // A negative height marks a top-down picture, which is refused along with empty sizes.
  if (!header || header->biWidth <= 0 || header->biHeight <= 0) return std::nullopt;
  // Refuses dimensions so large that computing the picture's byte size could overflow.
  if (av_image_check_size(header->biWidth, header->biHeight, 0, nullptr) < 0) return std::nullopt;
  PictureShape shape{PictureLayout::kI420, header->biWidth, header->biHeight};
  // The subtype alone decides the layout; I420 and IYUV are two names for the same plane order.
  if (type.subtype == MEDIASUBTYPE_I420 || type.subtype == MEDIASUBTYPE_IYUV) shape.layout = PictureLayout::kI420;
  else if (type.subtype == MEDIASUBTYPE_YV12) shape.layout = PictureLayout::kYV12;
  else if (type.subtype == MEDIASUBTYPE_RGB32) shape.layout = PictureLayout::kRGB32;
  else return std::nullopt;
  return shape;
}

bool IsAudioTypeFor(const AM_MEDIA_TYPE& type, const AudioFormat& format) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx || !type.pbFormat ||
      type.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  // Copied out rather than read in place, so the block needs no particular alignment. A block
  // longer than the header is accepted.
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  return type.subtype == (format.is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM) &&
         wave.nChannels == format.channels && wave.nSamplesPerSec == static_cast<DWORD>(format.rate) &&
         wave.wBitsPerSample == format.bits;
}

}  // namespace dshow::source
