// DirectShow and the video renderers' control interfaces on Windows: the system's own declarations
// (MinGW-w64's SDK headers; identifiers from strmiids and the other import libraries), and the
// project's own names that the Linux build's dshow.h gives as well.
#pragma once

#include "win32.h"

#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <d3d9.h>
#include <vmr9.h>
#include <evr.h>
#include <mfidl.h>

inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;  // REFERENCE_TIME units in one second
inline constexpr REFERENCE_TIME kUnitsPerMillisecond = 10'000;

// The EVR's class; MinGW-w64's evr.h declares its interfaces but not this identifier.
inline constexpr CLSID CLSID_EnhancedVideoRenderer{
    0xfa10746c, 0x9b63, 0x4b6c, {0xbc, 0x49, 0xfc, 0x30, 0x0e, 0xa5, 0xf2, 0x56}};
// The I420 video subtype (FOURCC 'I420'); MinGW-w64 declares it in wmcodecdsp.h alone, whose
// identifiers no import library that the build links holds.
inline constexpr GUID MEDIASUBTYPE_I420{0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Interfaces whose identifiers MinGW-w64's headers leave out of __uuidof, or whose IID no import
// library holds; published values.
__CRT_UUID_DECL(IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)
__CRT_UUID_DECL(IVMRFilterConfig, 0x9e5530c5, 0x7034, 0x48b4, 0xbb, 0x46, 0x0b, 0x8a, 0x6e, 0xfc, 0x8e, 0x36)
__CRT_UUID_DECL(IVMRWindowlessControl, 0x0eb1088c, 0x4dcd, 0x46f0, 0x87, 0x8f, 0x39, 0xda, 0xe8, 0x6a, 0x51, 0xb7)
#define IID_IMFVideoDisplayControl __uuidof(IMFVideoDisplayControl)

using HEVENT = DWORD_PTR;      // an event HANDLE carried in a DWORD_PTR, as IReferenceClock takes it
using HSEMAPHORE = DWORD_PTR;  // a semaphore HANDLE carried in a DWORD_PTR
