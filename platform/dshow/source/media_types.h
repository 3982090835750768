// The media types of the source's decoded output pins, and reading them back from a connection.
// Every type made here owns a format block from CoTaskMemAlloc, as AM_MEDIA_TYPE records do; the
// receiver frees it with the filter base classes' helpers.
//
// Threads: plain functions, any thread.
#pragma once

#include <optional>

#include "audio_decoder.h"
#include "dshow.h"
#include "video_decoder.h"

namespace dshow::source {

// MEDIATYPE_Audio, PCM or IEEE float, FORMAT_WaveFormatEx. E_OUTOFMEMORY or S_OK.
HRESULT MakeAudioType(const AudioFormat& format, AM_MEDIA_TYPE* type);

// MEDIATYPE_Video in `layout` at the format's size, with a VIDEOINFOHEADER, or a VIDEOINFOHEADER2
// carrying the picture's display aspect ratio when `with_aspect` is set.
HRESULT MakeVideoType(const VideoFormat& format, PictureLayout layout, bool with_aspect, AM_MEDIA_TYPE* type);

// What a video connection's type asks for: layout and size. Empty for a type this source cannot
// write (another subtype, no or short format block, a top-down RGB picture, a silly size).
struct PictureShape {
  PictureLayout layout;
  int width;
  int height;
};
std::optional<PictureShape> ReadPictureShape(const AM_MEDIA_TYPE& type);

// True when `type` is exactly the audio type MakeAudioType makes for `format`.
bool IsAudioTypeFor(const AM_MEDIA_TYPE& type, const AudioFormat& format);

}  // namespace dshow::source
