// TVxStream: one opened media file — its filter graph, the capture renderer that catches its audio,
// and the display control of the windowless video renderer that shows its picture.
//
// Owns its TFilterGraph (and through it the graph manager with its filters) and one counted
// reference each to the capture renderer, the seeking interface and the display control that is set.
// Threads: made, driven and destroyed by the one host thread that calls into the graph streams at a
// time; FilterGraphDSEvent runs on the thread on which the graph component delivers its events.
#pragma once

#include <memory>

#include "com_ptr.h"
#include "dshow.h"
#include "filter_graph.h"
#include "my_render.h"

class TVxStream {
 public:
  TVxStream();
  virtual ~TVxStream();
  TVxStream(const TVxStream&) = delete;
  TVxStream& operator=(const TVxStream&) = delete;

  // The graph's event handler: graph events have no effect on a graph stream.
  void FilterGraphDSEvent(TFilterGraph* sender, LONG event, LONG param1, LONG param2);

  // Fits the video to the client area of ClipWnd; an unreadable window gives an empty destination,
  // so nothing is painted, and so does a video held back (FVideoHeld).
  void UpdateVideoSize();
  // Ends holding the video back, if it was, and fits it to ClipWnd: the host played, sought or
  // re-fitted this stream.
  void ShowVideo();

  HWND ClipWnd = 0;                          // the window that shows the video
  // Set at open when another graph stream already shows in ClipWnd: the destination stays empty,
  // so this stream paints nothing (neither black nor its cued picture) over the other's picture
  // until the host plays, seeks or re-fits it (ShowVideo).
  bool FVideoHeld = false;
  std::unique_ptr<TFilterGraph> FG;          // the graph component
  ComPtr<TMyRender> MR;                      // the capture renderer, shared with the graph
  ComPtr<IMediaSeeking> FMediaSeeking;       // the graph manager's, or null
  ComPtr<IMFVideoDisplayControl> pDisplay;   // set when the EVR shows the video
  ComPtr<IVMRWindowlessControl9> pVMRDisplay;  // set when VMR-9 shows it
  ComPtr<IVMRWindowlessControl> pVMR7Display;  // set when VMR-7 shows it
};
