// The add-on interface of the host audio library: what a plug-in module exports and what BASS hands
// it. A plug-in exports `BASSplugin`; BASS asks it for face 0 (the BASS_PLUGININFO record) and
// face 1 (the stream-creation procedure). The plug-in reaches back into BASS through the service
// table that BASS_GetConfigPtr(BASS_CONFIG_ADDON) returns, and describes each stream it makes with a
// function table of fourteen pointer-sized words. Every procedure and slot named here uses the
// standard call convention on Windows (CALLBACK); on Linux the platform's own. C++ only: the host
// library and plug-ins include it, hosts do not.
#pragma once

#include <cstdint>

#include "bass.h"

struct BASS_PLUGINFORM {
  DWORD ctype;       // channel type
  const char* name;  // format description
  const char* exts;  // file-name filter, e.g. "*.avi;*.mkv"
};

struct BASS_PLUGININFO {
  DWORD version;
  DWORD formatc;                  // number of records at `formats`
  const BASS_PLUGINFORM* formats;
};

// A file that BASS opened for a plug-in: opaque to the plug-in, named through the service table.
struct BASSFILE_OBJECT;
using BASSFILE = BASSFILE_OBJECT*;

// ---- the plug-in's export ---------------------------------------------------------------------
// The export `BASSplugin` has this type. face 0: const BASS_PLUGININFO*; face 1: the plug-in's
// stream-creation procedure (CREATEPLUGINSTREAMPROC*); anything else: null.
typedef const void*(CALLBACK BASSPLUGINPROC)(DWORD face);
// A plug-in's stream-creation procedure (`CreatePluginStream`): opens `file` as a stream; returns
// its handle, or 0 with the error set through the service table.
typedef HSTREAM(CALLBACK CREATEPLUGINSTREAMPROC)(BASSFILE file, DWORD flags);

// ---- the add-on function table (fourteen pointer-sized words) ---------------------------------
// Every slot takes the stream's instance (the `user` given at creation) first. Empty slots are null.
typedef void(CALLBACK ADDON_FREE)(void* inst);
typedef QWORD(CALLBACK ADDON_GETLENGTH)(void* inst, DWORD mode);
typedef void(CALLBACK ADDON_GETINFO)(void* inst, BASS_CHANNELINFO* info);
typedef BOOL(CALLBACK ADDON_CANSETPOSITION)(void* inst, QWORD pos, DWORD mode);
typedef QWORD(CALLBACK ADDON_SETPOSITION)(void* inst, QWORD pos, DWORD mode);
typedef QWORD(CALLBACK ADDON_GETPOSITION)(void* inst, QWORD pos, DWORD mode);
typedef HSYNC(CALLBACK ADDON_SETSYNC)(void* inst, DWORD type, QWORD param, SYNCPROC* proc,
                                      void* user);
typedef void(CALLBACK ADDON_REMOVESYNC)(void* inst, HSYNC sync);
typedef BOOL(CALLBACK ADDON_ATTRIBUTE)(void* inst, DWORD attrib, float* value, BOOL set);

struct ADDON_FUNCTIONS {
  uintptr_t flags;                      // word 0
  ADDON_FREE* Free;                     // word 1
  ADDON_GETLENGTH* GetLength;           // word 2
  void* reserved3;                      // word 3
  void* reserved4;                      // word 4
  ADDON_GETINFO* GetInfo;               // word 5
  ADDON_CANSETPOSITION* CanSetPosition; // word 6: asked before SetPosition
  ADDON_SETPOSITION* SetPosition;       // word 7: returns the position reached
  ADDON_GETPOSITION* GetPosition;       // word 8: given BASS's own byte count
  ADDON_SETSYNC* SetSync;               // word 9
  ADDON_REMOVESYNC* RemoveSync;         // word 10
  void* reserved11;                     // word 11
  void* reserved12;                     // word 12
  ADDON_ATTRIBUTE* Attribute;           // word 13: attributes BASS does not serve
};
static_assert(sizeof(ADDON_FUNCTIONS) == 14 * sizeof(void*));

// ---- the service table (entries 0, 1, 2, 14 and 15 are served) --------------------------------
// Sets the calling thread's error code.
typedef void(CALLBACK BASS_SERVICE_SETERROR)(int code);
// mode 0 registers a configuration procedure, 1 withdraws it.
typedef BOOL(CALLBACK BASSCONFIGPROC)(DWORD option, DWORD flags, void* value);
typedef void(CALLBACK BASS_SERVICE_REGISTERPLUGIN)(BASSCONFIGPROC* proc, DWORD mode);
// Creates an add-on stream pulled through `proc` and described by `funcs`; handle or 0.
typedef HSTREAM(CALLBACK BASS_SERVICE_CREATESTREAM)(DWORD freq, DWORD chans, DWORD flags,
                                                  STREAMPROC* proc, void* inst,
                                                  const ADDON_FUNCTIONS* funcs);
// The file's name: UTF-16 when *unicode is TRUE on entry, else UTF-8; *unicode is set to the form
// returned. The text lives as long as the file object.
typedef const void*(CALLBACK BASS_SERVICE_GETFILENAME)(BASSFILE file, BOOL* unicode);
// The file now belongs to the stream: it is closed when the stream is freed.
typedef BOOL(CALLBACK BASS_SERVICE_SETSTREAM)(BASSFILE file, HSTREAM handle);

inline constexpr int BASS_SERVICE_ENTRIES = 16;
inline constexpr int BASS_SERVICE_SETERROR_ENTRY = 0;
inline constexpr int BASS_SERVICE_REGISTERPLUGIN_ENTRY = 1;
inline constexpr int BASS_SERVICE_CREATESTREAM_ENTRY = 2;
inline constexpr int BASS_SERVICE_GETFILENAME_ENTRY = 14;
inline constexpr int BASS_SERVICE_SETSTREAM_ENTRY = 15;
// On 32-bit Windows plug-ins built for the vendor's library find these entries at the byte offsets
// 0, 4, 8, 56 and 60.
static_assert(sizeof(void*) != 4 || (BASS_SERVICE_SETERROR_ENTRY * sizeof(void*) == 0 &&
                                     BASS_SERVICE_REGISTERPLUGIN_ENTRY * sizeof(void*) == 4 &&
                                     BASS_SERVICE_CREATESTREAM_ENTRY * sizeof(void*) == 8 &&
                                     BASS_SERVICE_GETFILENAME_ENTRY * sizeof(void*) == 56 &&
                                     BASS_SERVICE_SETSTREAM_ENTRY * sizeof(void*) == 60));

// The table as BASS_GetConfigPtr(BASS_CONFIG_ADDON) returns it; unserved entries are null.
using BASS_SERVICE_TABLE = void* const[BASS_SERVICE_ENTRIES];

inline constexpr DWORD BASS_CONFIGPROC_SET = 1;  // bit 0 of a configuration procedure's flags

// Entry `entry` of the service table at `table`, as a procedure of type F.
template <typename F>
F* BassServiceEntry(const void* table, int entry) {
  return reinterpret_cast<F*>(static_cast<void* const*>(table)[entry]);
}
