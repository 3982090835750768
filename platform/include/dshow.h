// DirectShow and the video renderers' control interfaces, as the system uses and implements them.
// Identifiers and values are the published ones. Interfaces that are automation (IDispatch) based on
// Windows are declared here on IUnknown with the methods the system calls. Times are REFERENCE_TIME,
// 100-ns units. The graph library (libdshow.so) and the filter base classes (platform/dspack)
// implement these; the add-on calls them.
#pragma once

#include "win32.h"

using REFERENCE_TIME = LONGLONG;
using DWORD_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using HEVENT = DWORD_PTR;      // an event HANDLE carried in a DWORD_PTR, as IReferenceClock takes it
using HSEMAPHORE = DWORD_PTR;  // a semaphore HANDLE carried in a DWORD_PTR
using COLORREF = DWORD;
using OAFilterState = LONG;
using OAEVENT = HANDLE;  // the event handle IMediaEvent::GetEventHandle gives

// Makes frame durations whole numbers: at 25 frames per second one frame lasts 10,000,000 / 25 =
// 400,000 units, the form AvgTimePerFrame takes.
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;  // REFERENCE_TIME units in one second
// Integer division by this drops the remainder, so 15,000 units become 1 ms, not 1.5. Multiply
// first when turning a millisecond timeout or position into REFERENCE_TIME.
inline constexpr REFERENCE_TIME kUnitsPerMillisecond = 10'000;

// ---- Identifiers --------------------------------------------------------------------------------
#define VG_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

// The interface declarations further down bind their kIid by reference to the IID_ constant of the
// same name, so each interface needs its identifier declared before it. Being inline, a constant
// is one object across the translation units of a module.
VG_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
VG_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
VG_GUID(IID_IFilterGraph2, 0x36b73882, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
VG_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
VG_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);
VG_GUID(IID_IVMRFilterConfig, 0x9e5530c5, 0x7034, 0x48b4, 0xbb, 0x46, 0x0b, 0x8a, 0x6e, 0xfc, 0x8e, 0x36);
VG_GUID(IID_IVMRWindowlessControl, 0x0eb1088c, 0x4dcd, 0x46f0, 0x87, 0x8f, 0x39, 0xda, 0xe8, 0x6a, 0x51, 0xb7);
VG_GUID(IID_IVMRFilterConfig9, 0x5a804648, 0x4f66, 0x4867, 0x9c, 0x43, 0x4f, 0x5c, 0x82, 0x2c, 0xf1, 0xb8);
VG_GUID(IID_IVMRWindowlessControl9, 0x8f537d09, 0xf85e, 0x4414, 0xb2, 0x3b, 0x50, 0x2e, 0x54, 0xc7, 0x99, 0x27);
VG_GUID(IID_IMFGetService, 0xfa993888, 0x4383, 0x415a, 0xa9, 0x30, 0xdd, 0x47, 0x2a, 0x8c, 0xf6, 0xf7);
VG_GUID(IID_IMFVideoDisplayControl, 0xa490b1e4, 0xab84, 0x4d31, 0xa1, 0xb2, 0x18, 0x1e, 0x03, 0xb1, 0x07, 0x7a);
// A service identifier, not an interface identifier: it goes in the `service` argument of
// IMFGetService::GetService, while `riid` names the interface wanted from that service.
VG_GUID(MR_VIDEO_RENDER_SERVICE, 0x1092a86c, 0xab1a, 0x459a, 0xa3, 0x36, 0x83, 0x1f, 0xbc, 0x4d, 0x11, 0xff);

// The CLSID_ values name classes to create, so no interface below takes its kIid from them.
VG_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(CLSID_SystemClock, 0xe436ebb1, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// Each of the three renderers is steered through its own interfaces: the EVR through IMFGetService
// and IMFVideoDisplayControl, the VMR-9 through the interfaces ending in 9, and the older VMR
// through the same names without the 9.
VG_GUID(CLSID_EnhancedVideoRenderer, 0xfa10746c, 0x9b63, 0x4b6c, 0xbc, 0x49, 0xfc, 0x30, 0x0e, 0xa5, 0xf2, 0x56);
VG_GUID(CLSID_VideoMixingRenderer9, 0x51b4abf3, 0x748f, 0x4e3b, 0xa2, 0x76, 0xc8, 0x28, 0x33, 0x0e, 0x92, 0x6a);
VG_GUID(CLSID_VideoMixingRenderer, 0xb87beb7b, 0x8d29, 0x423f, 0xae, 0x4d, 0x65, 0x82, 0xc1, 0x01, 0x75, 0xac);
// The two category identifiers name groups of registered filters to enumerate, not a class to
// instantiate.
VG_GUID(CLSID_AudioRendererCategory, 0xe0f158e1, 0xcb04, 0x11d0, 0xbd, 0x4e, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
VG_GUID(CLSID_LegacyAmFilterCategory, 0x083863f1, 0x70de, 0x11d0, 0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);

VG_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
VG_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
VG_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// The first field equals the wave format tag (1 here, as WAVE_FORMAT_PCM; 3 for IEEE float) and
// the remaining fields are the same for both, so a subtype can be formed from a tag by replacing
// the first field.
VG_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
VG_GUID(MEDIASUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// The two RGB subtypes don't follow the FOURCC pattern. Their biCompression is BI_RGB for both, so
// biBitCount is what tells 24-bit from 32-bit when only the bitmap header is at hand.
VG_GUID(MEDIASUBTYPE_RGB24, 0xe436eb7d, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
VG_GUID(MEDIASUBTYPE_RGB32, 0xe436eb7e, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// For the planar YUV subtypes the first field is the FOURCC with its first character in the lowest
// byte: 'Y' 0x59, 'V' 0x56, '1' 0x31, '2' 0x32 give 0x32315659. YV12 stores the V plane before the
// U plane; I420 stores U first, so mixing them up swaps the colours.
VG_GUID(MEDIASUBTYPE_YV12, 0x32315659, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
VG_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// The same memory layout as I420 under a second code. The GUIDs differ, so code that accepts one
// by comparison has to name the other as well.
VG_GUID(MEDIASUBTYPE_IYUV, 0x56555949, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// One luma plane followed by a single plane of interleaved U and V bytes, so the copying code for
// the three-plane formats doesn't fit it.
VG_GUID(MEDIASUBTYPE_NV12, 0x3231564e, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// The FORMAT_ values go in AM_MEDIA_TYPE::formattype and say which structure pbFormat points to.
// Check both this value and cbFormat before casting the pointer.
VG_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
VG_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
VG_GUID(FORMAT_VideoInfo2, 0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
// With this time format the LONGLONG positions of IMediaSeeking are REFERENCE_TIME values; under
// another format the same numbers would mean something else.
VG_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);

#undef VG_GUID

// ---- HRESULT values -----------------------------------------------------------------------------
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHr(0x80040200);
// In these codes the top bit marks failure: values starting 0x8004 fail, while the VFW_S_ values
// starting 0x0004 succeed without being S_OK. A plain comparison with S_OK therefore takes a
// qualified success for an error.
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHr(0x80040202);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHr(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHr(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHr(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHr(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHr(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHr(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHr(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHr(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHr(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHr(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHr(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHr(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHr(0x80040210);
// Also what a thread blocked in IMemAllocator::GetBuffer receives when the allocator is
// decommitted, so streaming code treats it as the signal to wind down rather than as a fault.
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHr(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHr(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = MakeHr(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = MakeHr(0x80040214);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHr(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHr(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHr(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHr(0x80040219);
inline constexpr HRESULT VFW_E_STATE_CHANGED = MakeHr(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHr(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = MakeHr(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = MakeHr(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHr(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHr(0x80040228);
inline constexpr HRESULT VFW_E_INVALID_RECT = MakeHr(0x80040229);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHr(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHr(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHr(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHr(0x8004022D);
// Differs from VFW_E_DUPLICATE_NAME only in the top bit (0x0004022D against 0x8004022D): here the
// filter was added, but under a changed name.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHr(0x0004022D);
// GetBuffer called with AM_GBF_NOWAIT reports this when no buffer is free at that moment; the
// allocator itself is still usable.
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHr(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHr(0x8004022F);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHr(0x80040231);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHr(0x80040233);
// A success code from GetState: the change of state was still under way when the timeout ran out,
// so the reported state is not yet settled.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHr(0x00040237);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHr(0x80040239);
// A success code: some streams of the file play and others could not be rendered, so the graph is
// usable though incomplete.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHr(0x00040242);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHr(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHr(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHr(0x80040249);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHr(0x80040255);
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = MakeHr(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = MakeHr(0x00040258);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHr(0x8004025F);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHr(0x80040265);
// A success code from GetState: the filter is paused but delivers no data in that state, as live
// sources do. Waiting for a first picture would then not end.
inline constexpr HRESULT VFW_S_CANT_CUE = MakeHr(0x00040268);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHr(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHr(0x80040241);
// Built from the Win32 facility, 0x8007, with error number 2 in the low word, so it lies outside
// the 0x8004 range that the other failure codes here use.
inline constexpr HRESULT VFW_E_NOT_FOUND_FILE = MakeHr(0x80070002);  // HRESULT of ERROR_FILE_NOT_FOUND
// "No more items": an enumeration position past the last media type.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHr(0x00040103);
// IMediaSample::GetTime of a sample with a start time but no stop time (stop = start + 1).
inline constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHr(0x00040270);
// IMediaSample::GetMediaTime of a sample without media times.
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHr(0x80040251);

// ---- Event codes (IMediaEventSink::Notify, IMediaEvent::GetEvent) -------------------------------
inline constexpr LONG EC_COMPLETE = 0x01;
// EC_COMPLETE, EC_USERABORT and EC_ERRORABORT are the codes that end playback, and those that
// IMediaEvent::WaitForCompletion reports. The graph doesn't stop itself on them; the application
// calls Stop.
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
// The first parameter packs the new size, width in the low word and height in the high word: 640
// by 480 arrives as 0x01E00280.
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;

// ---- Records ------------------------------------------------------------------------------------
struct IPin;
// The records below and the interfaces after them refer to each other. Pointers to incomplete
// types are enough for the records, so these declarations break the cycle.
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;

// A media type. pbFormat (cbFormat bytes) is allocated with CoTaskMemAlloc and belongs to the record;
// pUnk, when set, holds a reference. Copy and free with the helpers of the filter base classes.
struct AM_MEDIA_TYPE {
  // majortype, subtype and formattype are compared during pin connection. A plain structure
  // assignment copies the pbFormat and pUnk pointers without a new allocation or reference,
  // leaving two records that both believe they own them.
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has meaning when bFixedSizeSamples is set; for compressed video, whose samples vary in length,
  // it can't be used to size buffers.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // Zero goes with a null pbFormat. Where a structure is expected, this must be at least its size,
  // because the format block may also be longer, with extra data after the structure.
  ULONG cbFormat;
  BYTE* pbFormat;
};

#pragma pack(push, 1)
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// The real encoding then stands in the extension after this structure, so a test of wFormatTag
// alone can't tell PCM from float for such streams.
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
struct WAVEFORMATEX {  // 18 bytes, packed as on Windows
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 48,000 * 4 = 192,000 bytes for 16-bit stereo.
  DWORD nAvgBytesPerSec;
  // Bytes of one sample across the channels: 2 channels * 16 bits / 8 = 4 for PCM. Buffer lengths
  // and offsets should be multiples of this, or the channels change places.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow the structure, not its own 18. The whole block is 18 + cbSize
  // bytes, so 22 extra bytes need a cbFormat of at least 40.
  WORD cbSize;
};
#pragma pack(pop)
// The fields add up to 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18. Without the packing the DWORD alignment
// would pad this to 20, and extension bytes read from sizeof onward would start 2 bytes late.
static_assert(sizeof(WAVEFORMATEX) == 18);

inline constexpr DWORD BI_RGB = 0;
struct BITMAPINFOHEADER {
  // Set to the size of this header. Colour data, when present, follows it, so a reader steps over
  // the header by this amount.
  DWORD biSize;
  LONG biWidth;
  // A negative height marks top-down RGB rows, so take the absolute value before computing sizes
  // or looping over rows.
  LONG biHeight;  // positive: bottom-up rows for RGB; YUV rows are always top-down
  WORD biPlanes;
  // For planar YUV this is an average over the planes: a 640 by 480 YV12 picture at 12 bits takes
  // 640 * 480 * 12 / 8 = 460,800 bytes.
  WORD biBitCount;
  DWORD biCompression;  // BI_RGB or a FOURCC
  // May be 0 for BI_RGB, in which case the size is worked out from width, height and depth. RGB
  // rows are padded to 4 bytes: 641 pixels of 24 bits are 1,923 bytes, stored as 1,924.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

// bmiHeader comes last so that colour masks or a palette can follow it in the same format block;
// copying sizeof(VIDEOINFOHEADER) bytes would lose them.
struct VIDEOINFOHEADER {
  // An empty rectangle stands for the whole picture, so test for that before using its width or
  // height.
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Duration of one frame, not a rate. It can be 0 when the rate is unknown, so guard the division
  // kUnitsPerSecond / AvgTimePerFrame.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// Begins like VIDEOINFOHEADER up to AvgTimePerFrame, but six DWORDs then push bmiHeader 24 bytes
// further on. Reading one layout as the other yields a wrong picture size, so choose by
// formattype.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  // A ratio, independent of the pixel counts: a 720 by 576 picture marked 16 and 9 is shown 576 *
  // 16 / 9 = 1,024 wide at full height.
  DWORD dwPictAspectRatioX;  // display aspect ratio of the picture
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// IMediaControl::GetState hands out the same numbers in an OAFilterState. A graph passes through
// the paused state on its way between stopped and running.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts the terminating null, so a name has at most 127 characters and a longer one must be cut
// when copied into PIN_INFO. MAX_FILTER_NAME works the same way for FILTER_INFO.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// pFilter holds a reference that the caller releases.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// pGraph holds a reference (when not null) that the caller releases.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

// Used both ways in IMemAllocator::SetProperties: the caller's wishes go in, and what the
// allocator settled on comes back in a second record, which is the one to check.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  // Usable bytes of each buffer, without the prefix.
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of the address that IMediaSample::GetPointer returns, where a filter
  // can write a header without moving the data.
  LONG cbPrefix;
};

// Holds addresses, not copies, so the GUIDs pointed to must live as long as the record; constants
// with static lifetime satisfy that.
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  // bZero permits the filter to have no instance of this pin, bMany permits more than one.
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  // Number of elements in the lpMediaType array; nothing else marks its end.
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

// A higher merit is tried earlier when the graph looks for a filter to complete a connection. The
// values are far apart, so a filter can be placed just above or below a level by adding or
// subtracting a little.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
// The threshold for automatic use: filters at or below this merit are skipped in that search, but
// can still be created and added explicitly.
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// IMediaSeeking flags and capabilities.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 2;
// Meant for the stop position: the value is then an offset from the current position rather than
// from the old stop.
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 3;
// The two low bits hold one number from 0 to 3, not two switches. Mask before comparing: flags 9
// give 9 & 3 = 1, absolute positioning, with AM_SEEKING_ReturnTime (8) as a separate modifier.
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 4;
// Makes SetPositions write the resulting time back through the pointer it was given, so the
// caller's variable changes.
inline constexpr DWORD AM_SEEKING_ReturnTime = 8;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;
// The capability bits are a separate set that reuses the same numbers: 2 means seeking forwards
// here but relative positioning above, so the two sets must not be mixed in one word.
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// Video renderer modes.
inline constexpr DWORD MFVideoARMode_None = 0;
inline constexpr DWORD MFVideoARMode_PreservePicture = 1;
// The rendering modes are single bits, but a renderer works in one mode at a time. The mode has to
// be chosen before the renderer's pins are connected.
inline constexpr DWORD VMR9Mode_Windowed = 1;
inline constexpr DWORD VMR9Mode_Windowless = 2;
inline constexpr DWORD VMR9Mode_Renderless = 4;
inline constexpr DWORD VMRMode_Windowed = 1;
inline constexpr DWORD VMRMode_Windowless = 2;
inline constexpr DWORD VMRMode_Renderless = 4;
inline constexpr DWORD VMR9ARMode_None = 0;
inline constexpr DWORD VMR9ARMode_LetterBox = 1;
inline constexpr DWORD VMR_ARMODE_NONE = 0;
inline constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;

struct SIZE {
  LONG cx, cy;
};

// The source rectangle of the EVR, in fractions of the picture: {0, 0, 1, 1} is the whole picture.
struct MFVideoNormalizedRect {
  // Independent of the picture's size: {0.25, 0.25, 0.75, 0.75} on a 1920 by 1080 picture selects
  // columns 480 to 1440 and rows 270 to 810.
  float left, top, right, bottom;
};

// ---- Interfaces ---------------------------------------------------------------------------------
#define VG_INTERFACE(name, base)                 \
  struct name : base {                           \
    static constexpr const IID& kIid = IID_##name;

// Closes the structure that VG_INTERFACE opened, leaving the semicolon to the user. The destructor
// is protected and not virtual, so `delete` through an interface pointer doesn't compile and
// lifetime goes through Release; an implementing class can still destroy itself.
#define VG_END_INTERFACE(name) \
 protected:                    \
  ~name() = default;           \
  }

struct IEnumMediaTypes;
struct IEnumPins;
struct IEnumFilters;
struct IMemAllocator;

// The order of the virtual methods, here and in the interfaces below, fixes their vtable slots.
// Inserting or moving one breaks callers and implementers that are built separately until they are
// rebuilt.
VG_INTERFACE(IReferenceClock, IUnknown)
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Signals `event` (an event HANDLE) once the clock reaches base_time + stream_time.
  virtual HRESULT AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event, DWORD_PTR* cookie) = 0;
  // Releases `semaphore` once at start_time and then every period_time.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period_time, HSEMAPHORE semaphore, DWORD_PTR* cookie) = 0;
  // Takes the cookie of either advise call. A periodic request goes on releasing its semaphore
  // until it is cancelled here, so the cookie must be kept and the semaphore must outlive the
  // request.
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
VG_END_INTERFACE(IReferenceClock);

VG_INTERFACE(IMediaFilter, IPersist)
  virtual HRESULT Stop() = 0;
  // May return S_FALSE when the change is still under way, typically a renderer waiting for its
  // first sample; GetState then waits for it to finish.
  virtual HRESULT Pause() = 0;
  // `start` is the clock time at which stream time is zero. A sample stamped 5,000,000 is thus due
  // when the clock shows start + 5,000,000, half a second into the run.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD milliseconds_timeout, FILTER_STATE* state) = 0;
  // A null clock means running without timing, so samples are processed as fast as they arrive.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  // The clock comes back with a reference for the caller to release, and may be null when none is
  // set.
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
VG_END_INTERFACE(IMediaFilter);

VG_INTERFACE(IBaseFilter, IMediaFilter)
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  // Takes the identifier that IPin::QueryId gives, which need not be the name in PIN_INFO. The pin
  // found carries a reference for the caller.
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called with a null graph when the filter leaves. The filter keeps the graph pointer without a
  // reference, because the graph already holds one on the filter and a cycle would keep both
  // alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* vendor_info) = 0;
VG_END_INTERFACE(IBaseFilter);

// The graph calls Connect on the output pin, which settles a type and calls ReceiveConnection on
// the input pin. Both pins must agree, and the input can still refuse at that point.
VG_INTERFACE(IPin, IUnknown)
  virtual HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  // Clears this end only; the peer needs its own call, or it goes on believing it is connected.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills the caller's record with a copy of the type. The caller frees the format block and
  // releases pUnk, but the record itself is the caller's own.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // Refusal is S_FALSE, which SUCCEEDED counts as success, so compare the result with S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Travels downstream in order with the samples, so it must follow the last Receive. No further
  // samples are sent until a flush or a new run.
  virtual HRESULT EndOfStream() = 0;
  // Sent from outside the streaming thread, since it has to free a Receive that is blocked.
  // Between this and EndFlush the pin rejects samples.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Sample times after this count from the segment's start: after a seek to 10 seconds, the first
  // sample is stamped near 0, not 100,000,000.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
VG_END_INTERFACE(IPin);

// Next returns S_FALSE when it delivers fewer pins than asked, so a loop tests for S_OK. Each pin
// delivered carries a reference that the caller releases.
VG_INTERFACE(IEnumPins, IUnknown)
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** copy) = 0;
VG_END_INTERFACE(IEnumPins);

// Each type handed out is a CoTaskMemAlloc'ed AM_MEDIA_TYPE that the caller deletes.
VG_INTERFACE(IEnumMediaTypes, IUnknown)
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;
VG_END_INTERFACE(IEnumMediaTypes);

// Follows the same pattern as IEnumPins, with a reference on each filter handed out. Adding or
// removing filters during the walk can put the enumerator out of step with the graph.
VG_INTERFACE(IEnumFilters, IUnknown)
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** copy) = 0;
VG_END_INTERFACE(IEnumFilters);

VG_INTERFACE(IMediaSample, IUnknown)
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // The capacity of the buffer, as a plain LONG and not an HRESULT. The number of valid bytes is
  // GetActualDataLength, which may be smaller.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;  // VFW_E_SAMPLE_TIME_NOT_SET without times
  // Null pointers clear the times, after which GetTime reports that none are set.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Answers S_OK for yes and S_FALSE for no, as IsPreroll and IsDiscontinuity do, so SUCCEEDED is
  // true for either answer.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync_point) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  // Must not exceed GetSize. Set it after filling a buffer, since a reused sample may still carry
  // an earlier length.
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_OK with a new CoTaskMemAlloc'ed type when the sample carries a format change, else S_FALSE.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // Positions within the stream, such as frame numbers, unlike the presentation times of GetTime.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
VG_END_INTERFACE(IMediaSample);

// Order of use: SetProperties while decommitted, then Commit, then GetBuffer for each sample, and
// Decommit at the end. GetBuffer blocks when no buffer is free unless AM_GBF_NOWAIT is passed.
VG_INTERFACE(IMemAllocator, IUnknown)
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes threads waiting in GetBuffer with a failure. Samples still held elsewhere keep their
  // memory until they are released.
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
  // Called by a sample when its last reference goes; users of the sample call Release on it
  // instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
VG_END_INTERFACE(IMemAllocator);

VG_INTERFACE(IMemInputPin, IUnknown)
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // Tells the input pin which allocator was chosen in the end, which may differ from the one it
  // offered. With read_only set, the receiver must not change the sample data in place.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // `processed` tells how many samples were accepted when the call ends early, so the caller knows
  // where delivery broke off.
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_FALSE promises that Receive won't block; S_OK means it may, so a caller that can't wait
  // needs a thread of its own.
  virtual HRESULT ReceiveCanBlock() = 0;
VG_END_INTERFACE(IMemInputPin);

VG_INTERFACE(IFilterGraph, IUnknown)
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins, without inserting filters between them, unlike
  // IGraphBuilder::Connect. A null type leaves the choice to the pins.
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  // Acts on one pin, so breaking a connection takes two calls, one for each end.
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
VG_END_INTERFACE(IFilterGraph);

VG_INTERFACE(IGraphBuilder, IFilterGraph)
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  virtual HRESULT Render(IPin* output) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) = 0;
  // The argument is a file handle carried as an integer; 0 ends logging. The caller still owns the
  // handle and closes it after logging has ended.
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
VG_END_INTERFACE(IGraphBuilder);

VG_INTERFACE(IFilterGraph2, IGraphBuilder)
  virtual HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filter_name, IBaseFilter** filter) = 0;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT RenderEx(IPin* output, DWORD flags, DWORD* context) = 0;
VG_END_INTERFACE(IFilterGraph2);

// On Windows this interface derives from IDispatch, whose methods come first in the vtable. On
// IUnknown the slots differ, so an object from one declaration can't be called through the other.
VG_INTERFACE(IMediaControl, IUnknown)
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // The timeout is signed here, with -1 meaning no limit. Calls such as Run and Pause can return
  // before the filters have finished changing state, and this is how to wait for them.
  virtual HRESULT GetState(LONG milliseconds_timeout, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;
VG_END_INTERFACE(IMediaControl);

// Filters call this from their streaming threads too, so an implementation has to queue the event
// rather than handle it in place.
VG_INTERFACE(IMediaEventSink, IUnknown)
  virtual HRESULT Notify(LONG event_code, LONG_PTR param1, LONG_PTR param2) = 0;
VG_END_INTERFACE(IMediaEventSink);

VG_INTERFACE(IMediaEvent, IUnknown)
  // A manual-reset event HANDLE that is signalled while events are queued.
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // Parameters may hold strings or references, depending on the code, so each event retrieved here
  // is passed with its parameters to FreeEventParams, including events the caller ignores.
  virtual HRESULT GetEvent(LONG* event_code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds_timeout) = 0;
  virtual HRESULT WaitForCompletion(LONG milliseconds_timeout, LONG* event_code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG event_code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG event_code) = 0;
  virtual HRESULT FreeEventParams(LONG event_code, LONG_PTR param1, LONG_PTR param2) = 0;
VG_END_INTERFACE(IMediaEvent);

VG_INTERFACE(IMediaEventEx, IMediaEvent)
  virtual HRESULT SetNotifyWindow(LONG_PTR window, LONG message, LONG_PTR instance_data) = 0;
  virtual HRESULT SetNotifyFlags(LONG no_notify_flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* no_notify_flags) = 0;
VG_END_INTERFACE(IMediaEventEx);

VG_INTERFACE(IMediaSeeking, IUnknown)
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // The mask goes in with the capabilities wanted and comes out with those present; S_FALSE means
  // only some of them are.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) = 0;
  // Each position is read according to its own flags, so one can change while the other is left
  // alone with AM_SEEKING_NoPositioning.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  // 1.0 is normal speed; a rate also scales how long the segment takes, so 2.0 plays 10 seconds of
  // media in 5.
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
VG_END_INTERFACE(IMediaSeeking);

VG_INTERFACE(IAMovieSetup, IUnknown)
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
VG_END_INTERFACE(IAMovieSetup);

VG_INTERFACE(IFileSourceFilter, IUnknown)
  virtual HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* type) = 0;
  // The file name is allocated for the caller, who frees it with CoTaskMemFree.
  virtual HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) = 0;
VG_END_INTERFACE(IFileSourceFilter);

// ---- Video renderer control ---------------------------------------------------------------------
VG_INTERFACE(IMFGetService, IUnknown)
  virtual HRESULT GetService(REFGUID service, REFIID riid, void** object) = 0;
VG_END_INTERFACE(IMFGetService);

// Obtained from the EVR through IMFGetService::GetService with MR_VIDEO_RENDER_SERVICE, rather
// than by QueryInterface on the filter.
VG_INTERFACE(IMFVideoDisplayControl, IUnknown)
  virtual HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspect_ratio) = 0;
  virtual HRESULT GetIdealVideoSize(SIZE* minimum, SIZE* maximum) = 0;
  virtual HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* destination) = 0;
  virtual HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* destination) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  // The window must be set before a picture can appear; the destination rectangle of
  // SetVideoPosition is in its client coordinates.
  virtual HRESULT SetVideoWindow(HWND window) = 0;
  virtual HRESULT GetVideoWindow(HWND* window) = 0;
  // Redraws the current frame, for the window's paint handling while no new frames arrive.
  virtual HRESULT RepaintVideo() = 0;
VG_END_INTERFACE(IMFVideoDisplayControl);

VG_INTERFACE(IVMRFilterConfig9, IUnknown)
  virtual HRESULT SetNumberOfStreams(DWORD streams) = 0;
  virtual HRESULT GetNumberOfStreams(DWORD* streams) = 0;
  virtual HRESULT SetRenderingPrefs(DWORD preferences) = 0;
  virtual HRESULT GetRenderingPrefs(DWORD* preferences) = 0;
  // Windowless mode has to be selected here before IVMRWindowlessControl9 is used, and before the
  // pins are connected.
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
VG_END_INTERFACE(IVMRFilterConfig9);

// Source rectangles of the VMR windowless controls are in picture pixels; null means the whole picture.
VG_INTERFACE(IVMRWindowlessControl9, IUnknown)
  virtual HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width, LONG* aspect_height) = 0;
  virtual HRESULT SetVideoPosition(const RECT* source, const RECT* destination) = 0;
  virtual HRESULT GetVideoPosition(RECT* source, RECT* destination) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  // Set after windowless mode is selected and before the graph is connected.
  virtual HRESULT SetVideoClippingWindow(HWND window) = 0;
  // `device_context` is the HDC from the window's paint handling, passed as an untyped pointer.
  virtual HRESULT RepaintVideo(HWND window, void* device_context) = 0;
  virtual HRESULT SetBorderColor(COLORREF color) = 0;
  virtual HRESULT GetBorderColor(COLORREF* color) = 0;
VG_END_INTERFACE(IVMRWindowlessControl9);

// Has the same methods as IVMRFilterConfig9 but its own identifier, and the two are unrelated
// types. Code that supports both renderers needs a separate query and pointer for each.
VG_INTERFACE(IVMRFilterConfig, IUnknown)
  virtual HRESULT SetNumberOfStreams(DWORD streams) = 0;
  virtual HRESULT GetNumberOfStreams(DWORD* streams) = 0;
  virtual HRESULT SetRenderingPrefs(DWORD preferences) = 0;
  virtual HRESULT GetRenderingPrefs(DWORD* preferences) = 0;
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
VG_END_INTERFACE(IVMRFilterConfig);

// Mirrors IVMRWindowlessControl9, down to the order of setup: the mode first, then the clipping
// window, then the connection.
VG_INTERFACE(IVMRWindowlessControl, IUnknown)
  virtual HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* aspect_width, LONG* aspect_height) = 0;
  virtual HRESULT SetVideoPosition(const RECT* source, const RECT* destination) = 0;
  virtual HRESULT GetVideoPosition(RECT* source, RECT* destination) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  virtual HRESULT SetVideoClippingWindow(HWND window) = 0;
  virtual HRESULT RepaintVideo(HWND window, void* device_context) = 0;
  virtual HRESULT SetBorderColor(COLORREF color) = 0;
  virtual HRESULT GetBorderColor(COLORREF* color) = 0;
VG_END_INTERFACE(IVMRWindowlessControl);

#undef VG_INTERFACE
#undef VG_END_INTERFACE
