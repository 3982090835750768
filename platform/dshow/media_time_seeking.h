// MediaTimeSeeking: the IMediaSeeking methods of an object that seeks in reference time
// (TIME_FORMAT_MEDIA_TIME, 100 ns) only, written once for the graph manager and the file source's
// pins. The object derives from this class in place of IMediaSeeking and implements the rest;
// CheckCapabilities answers from the object's own GetCapabilities.
//
// A null format pointer answers E_POINTER, except in ConvertTimeFormat, where a null format stands
// for the current one, as IMediaSeeking has it; here the current format is always media time.
// Another format is not supported: S_FALSE from the queries, E_INVALIDARG from the set and the
// conversion. No pre-roll is asked for.
//
// Threads: any thread; these methods touch no state.
#pragma once

#include "dshow.h"

namespace dshow {

// What seeking in a file can do at most: seek either way to an absolute time and report the current
// position, the stop and the duration.
inline constexpr DWORD kSeekingCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                              AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                              AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

class MediaTimeSeeking : public IMediaSeeking {
 public:
  // S_OK when every capability asked for is there, S_FALSE when some are, E_FAIL when none are;
  // `*capabilities` keeps those that are there.
  HRESULT CheckCapabilities(DWORD* capabilities) final {
    if (!capabilities) return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    const DWORD asked = *capabilities;
    *capabilities &= have;
    if (*capabilities == asked) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* format) final { return IsUsingTimeFormat(format); }
  HRESULT QueryPreferredFormat(GUID* format) final { return GetTimeFormat(format); }
  HRESULT GetTimeFormat(GUID* format) final {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* format) final {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT SetTimeFormat(const GUID* format) final {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                            const GUID* source_format) final {
    if (!target) return E_POINTER;
    if (!IsCurrentFormat(target_format) || !IsCurrentFormat(source_format)) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* preroll) final {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 protected:
  ~MediaTimeSeeking() = default;

 private:
  static bool IsCurrentFormat(const GUID* format) { return !format || *format == TIME_FORMAT_MEDIA_TIME; }
};

}  // namespace dshow
