// The add-on's numbers for hosts: its channel type, its configuration option, its channel attributes
// and the error codes that a failed open leaves in BASS_ErrorGetCode. The add-on itself builds on
// these same definitions.
#ifndef VG_VIDGRAPH_H
#define VG_VIDGRAPH_H

#include "bass.h"

// BASS_ChannelGetInfo's ctype of an add-on stream.
#define CTYPE_VIDEO 0x90001u

// BASS_SetConfig / BASS_GetConfig: the X11 window id that shows the video of every file opened
// from then on; files already open keep theirs. 0 for none.
#define CONFIG_VIDEOWINDOW 0x90001u

// BASS_ChannelSetAttribute / BASS_ChannelGetAttribute on an add-on stream, values as 32-bit floats.
// No call on an add-on stream waits for its pictures: play, pause, seeks, re-fits, position, length
// and info return within a few milliseconds, and the graph cues its first picture and sound after
// a run or a seek on its own threads (a seek reports its target as the position meanwhile). An
// opened file's graph is paused on its first picture at once, not left stopped until the first
// play, so that the window shows that picture at once and the first play starts from it; opened
// into a window where another stream shows, it paints nothing there until it is played, sought or
// re-fitted. The
// position is that of the sound being heard when an output plays the stream (it stands still, with
// the picture, while the host holds its output or mixer), else the graph's time.
#define ATTRIB_PLAY 0x90001u      // set: > 0 after rounding runs the graph, else pauses
#define ATTRIB_POSITION 0x90002u  // milliseconds: set seeks, read reports
#define ATTRIB_RESIZE 0x90003u    // a window handle as a float: re-fit its video

// Codes of a failed open, reported to the host as its error code.
#define ERR_SETUP 2001           // graph or capture renderer could not be set up
#define ERR_VIDEO_RENDERER 2002  // no video renderer could be attached
#define ERR_ADD_RENDERER 2003    // the capture renderer could not join the graph
#define ERR_RENDER 2004          // the file could not be rendered
#define ERR_NO_AUDIO 2005        // the file rendered, but no audio reached the renderer

#endif  // VG_VIDGRAPH_H
