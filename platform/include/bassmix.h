// The mixer add-on of the host audio library (libbassmix.so), as the system uses it. A mixer is a
// BASS stream whose data is the sum of its sources, each converted to the mixer's rate, channel
// count and sample format by libswresample. It pulls its sources on the thread that reads it.
//
// Stall: a mixer returns data only while some source has data; when every source stalls, ends or
// none is attached it returns 0 bytes (unless BASS_MIXER_NONSTOP, which gives silence), and a source
// with less than the others is padded with silence. A source that ends stops contributing but stays
// attached, so setting its position revives it; a freed source leaves its mixer. Setting a source's
// position drops what the mixer buffered of it.
//
// Threads: any call from any thread; a mixer's reads and changes to its sources are serialised.
#ifndef VG_BASSMIX_H
#define VG_BASSMIX_H

#include "bass.h"

// The library that defines these functions builds with VG_BUILDING_BASSMIX; hosts import them.
#ifdef VG_BUILDING_BASSMIX
#define VG_BASSMIX_API VG_EXPORT
#else
#define VG_BASSMIX_API VG_IMPORT
#endif

#define BASS_MIXER_END 0x10000u       // mixer ends when every source has ended
#define BASS_MIXER_NONSTOP 0x20000u   // mixer gives silence instead of stalling
#define BASS_MIXER_DOWNMIX 0x400000u  // source: standard downmix to the mixer
#define BASS_MIXER_CHAN_DOWNMIX BASS_MIXER_DOWNMIX
#define BASS_MIXER_CHAN_PAUSE 0x20000u  // source: paused, gives the mixer nothing

#define BASS_CTYPE_STREAM_MIXER 0x10800u

#ifdef __cplusplus
extern "C" {
#endif

// flags: BASS_SAMPLE_8BITS or BASS_SAMPLE_FLOAT for the output format, BASS_STREAM_DECODE,
// BASS_MIXER_END, BASS_MIXER_NONSTOP.
VG_BASSMIX_API HSTREAM WINAPI BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// Adds a decoding channel (BASS_ERROR_DECODE otherwise) that is in no mixer yet (BASS_ERROR_ALREADY).
// Without BASS_MIXER_DOWNMIX a source gives its first channels to the mixer's first channels, a
// mono source plays on every channel; with it, a source with more channels is downmixed.
VG_BASSMIX_API BOOL WINAPI BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
// Takes a source out of its mixer (BASS_ERROR_NOTAVAIL when it is in none).
VG_BASSMIX_API BOOL WINAPI BASS_Mixer_ChannelRemove(DWORD handle);
// Sets the source's flags in `mask` to those in `flags` (BASS_MIXER_CHAN_PAUSE only; 0 as mask
// just reads them) and returns its flags, or -1 (BASS_ERROR_HANDLE; BASS_ERROR_NOTAVAIL when it is
// in no mixer). A paused source keeps what it holds and counts as stalled, so a mixer whose sources
// are all paused stalls.
VG_BASSMIX_API DWORD WINAPI BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);
// The mixer that a source is in, 0 (BASS_ERROR_NOTAVAIL) when none.
VG_BASSMIX_API HSTREAM WINAPI BASS_Mixer_ChannelGetMixer(DWORD handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VG_BASSMIX_H
