// The host audio library's interface as the system uses it: channels (push streams, add-on streams
// and, through libbassmix, mixers), plug-ins and the no-sound device, with the library's published
// values. Served by libbass.so (bass.dll on Windows). C99 and C++11 hosts can include it.
//
// Threads: every function may be called from any thread. Calls on one handle are serialised; a call
// on a handle that another thread frees fails with BASS_ERROR_HANDLE. Each call sets the calling
// thread's error code (BASS_ErrorGetCode), 0 on success.
// Callbacks: a stream procedure, an add-on slot or an output's feed procedure may call any function
// on other channels. On the channel it serves it may only call the conversions
// (BASS_ChannelBytes2Seconds, BASS_ChannelSeconds2Bytes); it must not free it, nor call BASS_Free or
// BASS_PluginFree, which wait for that very call to finish.
#ifndef VG_BASS_H
#define VG_BASS_H

#include "win32_types.h"

// The library that defines these functions builds with VG_BUILDING_BASS; hosts import them.
#ifdef VG_BUILDING_BASS
#define VG_BASS_API VG_EXPORT
#else
#define VG_BASS_API VG_IMPORT
#endif

typedef DWORD HSTREAM;
typedef DWORD HCHANNEL;
typedef DWORD HPLUGIN;
typedef DWORD HSYNC;
typedef DWORD HSAMPLE;

// ---- error codes --------------------------------------------------------------------------------
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_POSITION 7
#define BASS_ERROR_INIT 8
#define BASS_ERROR_START 9
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_NOTAUDIO 17
#define BASS_ERROR_NOCHAN 18
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOPLAY 24
#define BASS_ERROR_FREQ 25
#define BASS_ERROR_NOTFILE 27
#define BASS_ERROR_EMPTY 31
#define BASS_ERROR_CREATE 33
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_DECODE 38
#define BASS_ERROR_TIMEOUT 40
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_VERSION 43
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_ENDED 45
#define BASS_ERROR_BUSY 46
#define BASS_ERROR_UNKNOWN (-1)

// ---- flags --------------------------------------------------------------------------------------
#define BASS_SAMPLE_8BITS 1u
#define BASS_SAMPLE_MONO 2u
#define BASS_SAMPLE_FLOAT 0x100u
#define BASS_STREAM_DECODE 0x200000u
#define BASS_UNICODE 0x80000000u

#define BASS_STREAMPROC_END 0x80000000u  // ORed into a stream procedure's result

#define BASS_POS_BYTE 0u

#define BASS_DATA_AVAILABLE 0u  // BASS_ChannelGetData length 0: bytes buffered
#define BASS_DATA_FLOAT 0x40000000u  // ORed into the length: deliver 32-bit float

#define BASS_ACTIVE_STOPPED 0u
#define BASS_ACTIVE_PLAYING 1u
#define BASS_ACTIVE_STALLED 2u
#define BASS_ACTIVE_PAUSED 3u

#define BASS_ATTRIB_FREQ 1u
#define BASS_ATTRIB_VOL 2u

#define BASS_CTYPE_STREAM 0x10000u

// BASS_GetConfigPtr option that yields the add-on service table (bass_addon.h).
#define BASS_CONFIG_ADDON 0x8000u

// ---- records ------------------------------------------------------------------------------------
typedef struct BASS_CHANNELINFO {
  DWORD freq;     // sample rate
  DWORD chans;    // channel count
  DWORD flags;    // BASS_SAMPLE_xxx, BASS_STREAM_xxx
  DWORD ctype;    // channel type (BASS_CTYPE_xxx, or an add-on's own)
  DWORD origres;  // original resolution in bits; 0 when not known
  HPLUGIN plugin; // the plug-in that made the stream, 0 for BASS's own
  HSAMPLE sample;
  const char* filename;
} BASS_CHANNELINFO;

// A stream procedure fills `buffer` with up to `length` bytes and returns how many it wrote,
// optionally ORed with BASS_STREAMPROC_END when the stream ends after them.
typedef DWORD(CALLBACK STREAMPROC)(HSTREAM handle, void* buffer, DWORD length, void* user);
#define STREAMPROC_PUSH ((STREAMPROC*)(intptr_t)-1)  // BASS_StreamCreate: a push stream

typedef void(CALLBACK SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, void* user);

#ifdef __cplusplus
extern "C" {
#endif

// Device. Device 0 is the no-sound device (the only one): decoding channels work, channels that
// play are consumed in real time into nothing. A second init fails with BASS_ERROR_ALREADY.
VG_BASS_API BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid);
// Frees every channel and stops the no-sound device. Plug-ins stay loaded.
VG_BASS_API BOOL WINAPI BASS_Free(void);
// The calling thread's error code of its last BASS, BASSmix or BASSWASAPI call; reading keeps it.
VG_BASS_API int WINAPI BASS_ErrorGetCode(void);

// Configuration. Options BASS does not serve go to the plug-ins' configuration procedures, in
// registration order, until one accepts. BASS_GetConfigPtr(BASS_CONFIG_ADDON) is the add-on table.
VG_BASS_API BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value);
VG_BASS_API DWORD WINAPI BASS_GetConfig(DWORD option);
VG_BASS_API const void* WINAPI BASS_GetConfigPtr(DWORD option);

// Plug-ins: `file` is UTF-16 with BASS_UNICODE, else UTF-8. BASS_PluginFree(0) frees all; a
// plug-in's streams are freed before its module is unloaded. Neither may be called from inside a
// plug-in's own procedures.
VG_BASS_API HPLUGIN WINAPI BASS_PluginLoad(const void* file, DWORD flags);
VG_BASS_API BOOL WINAPI BASS_PluginFree(HPLUGIN handle);

// Streams. BASS_StreamCreateFile opens a local file (mem must be FALSE) and offers it to the loaded
// plug-ins in load order. BASS_StreamCreate serves STREAMPROC_PUSH (fed by BASS_StreamPutData) and
// ordinary stream procedures, which are called on the reading thread.
VG_BASS_API HSTREAM WINAPI BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset,
                                                 QWORD length, DWORD flags);
VG_BASS_API HSTREAM WINAPI BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags,
                                             STREAMPROC* proc, void* user);
// Copies `length` bytes (optionally ORed with BASS_STREAMPROC_END) into a push stream's queue;
// returns the bytes queued, or -1. Never waits for the stream's reader.
VG_BASS_API DWORD WINAPI BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length);
VG_BASS_API BOOL WINAPI BASS_StreamFree(HSTREAM handle);

// Channels.
VG_BASS_API DWORD WINAPI BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
VG_BASS_API BOOL WINAPI BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
VG_BASS_API QWORD WINAPI BASS_ChannelGetLength(DWORD handle, DWORD mode);
VG_BASS_API QWORD WINAPI BASS_ChannelGetPosition(DWORD handle, DWORD mode);
VG_BASS_API BOOL WINAPI BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
VG_BASS_API double WINAPI BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
VG_BASS_API QWORD WINAPI BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
VG_BASS_API BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
VG_BASS_API BOOL WINAPI BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
VG_BASS_API BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart);
VG_BASS_API BOOL WINAPI BASS_ChannelStop(DWORD handle);
VG_BASS_API DWORD WINAPI BASS_ChannelIsActive(DWORD handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VG_BASS_H
