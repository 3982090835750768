// The add-on's face towards the host library: the plug-in query, the stream-creation procedure, the
// add-on stream's instance record, function table and stream procedure, and its channel attributes.
//
// Threads: CreatePluginStream and every slot but the stream procedure run on the host thread that
// made the corresponding host call; they reach the graph streams, which take no lock, so the host must
// not overlap them. PluginStreamProc runs on the thread that pulls the stream and touches only the
// instance's MixChan, which is written before the stream exists and never changes.
#pragma once

#include <cstdint>

#include "bass_addon.h"
#include "vidgraph.h"

// One per add-on stream, from CreatePluginStream to ReleaseStream. The host library passes it back as
// the first argument of every slot and the last of the stream procedure.
struct TPluginStreamInst {
  int32_t StreamIndex;  // the graph stream
  HSTREAM MixChan;      // the graph stream's decoding mixer, read by the stream procedure
  HSTREAM Handle;       // the add-on stream itself: every ms/bytes conversion is done on it
};

extern const BASS_PLUGININFO PluginInfo;
extern const BASS_PLUGINFORM PluginFormats[1];
// Filled once while the module loads (FillPluginFunctions), read by the host library afterwards.
extern ADDON_FUNCTIONS PluginFunctions;
void FillPluginFunctions();

HSTREAM WINAPI CreatePluginStream(BASSFILE file, DWORD flags);
DWORD WINAPI PluginStreamProc(HSTREAM handle, void* buffer, DWORD length, void* user);

// The slots of PluginFunctions.
void WINAPI ReleaseStream(void* inst);
QWORD WINAPI QueryLength(void* inst, DWORD mode);
void WINAPI QueryInfo(void* inst, BASS_CHANNELINFO* info);
BOOL WINAPI CheckPosition(void* inst, QWORD position, DWORD mode);
QWORD WINAPI ApplyPosition(void* inst, QWORD position, DWORD mode);
QWORD WINAPI QueryPosition(void* inst, QWORD position, DWORD mode);
HSYNC WINAPI AddSync(void* inst, DWORD type, QWORD param, SYNCPROC* proc, void* user);
void WINAPI DropSync(void* inst, HSYNC sync);
BOOL WINAPI HandleAttribute(void* inst, DWORD attribute, float* value, BOOL set);

// The module's only export: face 0 gives &PluginInfo, face 1 CreatePluginStream, others null.
extern "C" VG_EXPORT const void* WINAPI BASSplugin(DWORD face);
