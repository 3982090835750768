// Opening a media file into a graph stream, and tearing it down again.

#include "call_guard.h"
#include "graph_streams.h"
#include "stream_registry.h"
#include "video_presentation.h"

namespace {

// Activates the graph and makes the capture renderer, its own reference clock and sync source:
// 0, or ERR_SETUP when a step failed. Whether the graph manager exists is the graph's own Active.
int32_t SetUpGraph(TVxStream& stream, DWORD flags, HWND window) {
  stream.ClipWnd = window;
  stream.FVideoHeld = OtherStreamShowsIn(window, &stream);
  if (stream.FG->SetActive(true) != S_OK) return ERR_SETUP;
  HRESULT status = S_OK;  // the renderer reports a clock that could not start here; it is not examined
  stream.MR = ComPtr<TMyRender>(new TMyRender("mr", nullptr, status));  // born with no reference
  ComPtr<IReferenceClock> clock = stream.MR.As<IReferenceClock>();
  ComPtr<IBaseFilter> filter = stream.MR.As<IBaseFilter>();
  if (!clock || !filter) return ERR_SETUP;
  filter->SetSyncSource(clock.get());
  stream.MR->SetChanFlags(flags);
  return 0;
}

// Pauses the new graph, so that it decodes up to its first picture and sound while the host gets
// ready: the video renderer shows that picture at once and holds it (unless its video is held back
// behind another stream's picture), and a later run starts from it. The cue completes on the
// graph's own threads; nothing waits for it here. No sound reaches the host before the first run:
// the push stream stays paused in its mixer while the graph is not running.
void CueGraph(TVxStream& stream) {
  ComPtr<IMediaControl> control;
  stream.FG->QueryInterface(IID_IMediaControl, control.PutVoid());
  if (control) control->Pause();
}

// Renders the file into the graph that holds both renderers; the audio must reach the capture
// renderer for the open to count.
int32_t RenderIntoGraph(TVxStream& stream, const WString& file_name) {
  stream.FG->SetOnDSEvent([&stream](TFilterGraph* sender, LONG event, LONG param1, LONG param2) {
    stream.FilterGraphDSEvent(sender, event, param1, param2);
  });
  if (FAILED(stream.FG->RenderFile(file_name.c_str()))) return ERR_RENDER;
  int32_t code = stream.MR->OutChan() == 0 ? ERR_NO_AUDIO : 0;
  stream.FG->QueryInterface(IID_IMediaSeeking, stream.FMediaSeeking.PutVoid());
  if (code == 0) CueGraph(stream);
  return code;
}

int32_t BuildGraph(TVxStream& stream, const WString& file_name, DWORD flags, HWND window) {
  const int32_t code = SetUpGraph(stream, flags, window);
  // Without a graph manager nothing of the graph may be called, not even to attach the video.
  if (!stream.FG->Active()) return code;
  ComPtr<IFilterGraph2> graph;
  stream.FG->QueryInterface(IID_IFilterGraph2, graph.PutVoid());
  if (!graph || AttachVideoRenderer(stream, graph.get(), window) != S_OK) return ERR_VIDEO_RENDERER;
  if (code != 0) return code;
  if (graph->AddFilter(stream.MR.As<IBaseFilter>().get(), WTEXT("myrender3")) != S_OK) return ERR_ADD_RENDERER;
  return RenderIntoGraph(stream, file_name);
}

// When stopping fails, the graph is not cleared; it still goes away with the stream.
void TearDownGraph(TFilterGraph& graph) {
  if (SUCCEEDED(graph.Stop())) graph.ClearGraph();
  graph.SetActive(false);
}

}  // namespace

// Something thrown while the graph is built (a thread that cannot start, memory that runs out) fails
// the open as a graph that could not be set up, and the half-made graph stream goes with it.
int32_t StreamOpen(const WString& file_name, DWORD flags, HWND window) {
  int32_t index = 0;
  int32_t code = GuardCall<int32_t>(ERR_SETUP, [&] {
    index = StreamNew();
    return BuildGraph(StreamAt(index), file_name, flags, window);
  });
  SetLastOpenError(code);
  if (code == 0) return index;
  GuardVoid([&] { StreamDelete(index); });
  return 0;
}

// Errors on the way down are ignored, thrown ones included: the graph stream goes whatever happens.
void StreamClose(int32_t index) {
  if (!StreamIsValid(index)) return;
  GuardVoid([&] { TearDownGraph(*StreamAt(index).FG); });
  GuardVoid([&] { StreamDelete(index); });
}
