// The WASAPI output add-on of the host audio library (libbasswasapi.so), as the system uses it: one
// shared-mode output on the sound server's default sink (PulseAudio), fed by a procedure that runs
// on the output's own thread.
//
// Threads: Init, GetInfo, Start, Stop and Free may be called from any thread but not from inside the
// feed procedure. The feed procedure runs only between Start and Stop (or Free).
#ifndef VG_BASSWASAPI_H
#define VG_BASSWASAPI_H

#include "bass.h"

// The library that defines these functions builds with VG_BUILDING_BASSWASAPI; hosts import them.
#ifdef VG_BUILDING_BASSWASAPI
#define VG_BASSWASAPI_API VG_EXPORT
#else
#define VG_BASSWASAPI_API VG_IMPORT
#endif

#define BASS_WASAPI_EXCLUSIVE 1u
#define BASS_WASAPI_AUTOFORMAT 2u

#define BASS_WASAPI_FORMAT_FLOAT 0u  // BASS_WASAPI_INFO.format
#define BASS_ERROR_WASAPI 5000       // no sound server reachable

typedef struct BASS_WASAPI_INFO {
  DWORD initflags;
  DWORD freq;
  DWORD chans;
  DWORD format;
  DWORD buflen;  // bytes
  float volmax;
  float volmin;
  float volstep;
} BASS_WASAPI_INFO;

// Fills `buffer` with up to `length` bytes of 32-bit float audio at the output's rate and channel
// count and returns how many it wrote; a short count is played as it is.
typedef DWORD(CALLBACK WASAPIPROC)(void* buffer, DWORD length, void* user);

#ifdef __cplusplus
extern "C" {
#endif

// device -1 (the default sink) only; freq and chans 0 take the device's; shared mode only
// (BASS_WASAPI_EXCLUSIVE gives BASS_ERROR_NOTAVAIL). `buffer` is the server-side buffer in seconds.
VG_BASSWASAPI_API BOOL WINAPI BASS_WASAPI_Init(int device, DWORD freq, DWORD chans, DWORD flags,
                                               float buffer, float period, WASAPIPROC* proc,
                                               void* user);
VG_BASSWASAPI_API BOOL WINAPI BASS_WASAPI_GetInfo(BASS_WASAPI_INFO* info);
VG_BASSWASAPI_API BOOL WINAPI BASS_WASAPI_Start(void);
VG_BASSWASAPI_API BOOL WINAPI BASS_WASAPI_Stop(BOOL reset);
VG_BASSWASAPI_API BOOL WINAPI BASS_WASAPI_Free(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VG_BASSWASAPI_H
