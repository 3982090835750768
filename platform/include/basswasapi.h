// The WASAPI output add-on of the host audio library (libbasswasapi.so), as the system uses it: one
// shared-mode output on the sound server's default sink (PulseAudio), fed by a procedure that runs
// on the output's own thread.
//
// Threads: Init, GetInfo, Start, Stop and Free may be called from any thread but not from inside the
// feed procedure. The feed procedure runs only between Start and Stop (or Free).
#pragma once

#include "bass.h"

#define VG_BASSWASAPI_API __attribute__((visibility("default")))

inline constexpr DWORD BASS_WASAPI_EXCLUSIVE = 1;
inline constexpr DWORD BASS_WASAPI_AUTOFORMAT = 2;

inline constexpr DWORD BASS_WASAPI_FORMAT_FLOAT = 0;  // BASS_WASAPI_INFO.format
inline constexpr int BASS_ERROR_WASAPI = 5000;        // no sound server reachable

struct BASS_WASAPI_INFO {
  DWORD initflags;
  DWORD freq;
  DWORD chans;
  DWORD format;
  DWORD buflen;  // bytes
  float volmax;
  float volmin;
  float volstep;
};

// Fills `buffer` with up to `length` bytes of 32-bit float audio at the output's rate and channel
// count and returns how many it wrote; a short count is played as it is.
using WASAPIPROC = DWORD(void* buffer, DWORD length, void* user);

extern "C" {

// device -1 (the default sink) only; freq and chans 0 take the device's; shared mode only
// (BASS_WASAPI_EXCLUSIVE gives BASS_ERROR_NOTAVAIL). `buffer` is the server-side buffer in seconds.
VG_BASSWASAPI_API BOOL BASS_WASAPI_Init(int device, DWORD freq, DWORD chans, DWORD flags,
                                        float buffer, float period, WASAPIPROC* proc, void* user);
VG_BASSWASAPI_API BOOL BASS_WASAPI_GetInfo(BASS_WASAPI_INFO* info);
VG_BASSWASAPI_API BOOL BASS_WASAPI_Start();
VG_BASSWASAPI_API BOOL BASS_WASAPI_Stop(BOOL reset);
VG_BASSWASAPI_API BOOL BASS_WASAPI_Free();

}  // extern "C"
