// Running, pausing, duration, position and seeking of a graph stream. Milliseconds here, reference
// time (100 ns) towards the graph.

#include "call_guard.h"
#include "graph_streams.h"
#include "stream_registry.h"

namespace {

ComPtr<IMediaControl> ControlOf(TVxStream& stream) {
  ComPtr<IMediaControl> control;
  stream.FG->QueryInterface(IID_IMediaControl, control.PutVoid());
  return control;
}

// Reference time to milliseconds: truncated, then the low 32 bits — read as signed for a duration
// (2^31 ms or more comes out negative) and as unsigned for a position (2^32 ms or more wraps).
int64_t DurationToMs(REFERENCE_TIME time) { return static_cast<int32_t>(static_cast<uint32_t>(time / kUnitsPerMillisecond)); }
int64_t PositionToMs(REFERENCE_TIME time) { return static_cast<uint32_t>(time / kUnitsPerMillisecond); }

int64_t DurationOf(int32_t index) {
  if (!StreamIsValid(index)) return -1;
  ComPtr<IMediaSeeking> seeking;
  StreamAt(index).FG->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
  if (!seeking) return 0;
  REFERENCE_TIME duration = 0;
  if (FAILED(seeking->GetDuration(&duration))) return -1;
  return DurationToMs(duration);
}

int64_t PositionOf(int32_t index) {
  if (!StreamIsValid(index)) return -1;
  IMediaSeeking* seeking = StreamAt(index).FMediaSeeking.get();
  if (!seeking) return -1;
  REFERENCE_TIME position = -1;
  seeking->GetCurrentPosition(&position);
  return PositionToMs(position);
}

}  // namespace

bool StreamPlay(int32_t index) {
  if (!StreamIsValid(index)) return false;
  TVxStream& stream = StreamAt(index);
  if (stream.FVideoHeld) stream.ShowVideo();
  ComPtr<IMediaControl> control = ControlOf(stream);
  // Returns at once: while the renderers cue, Run answers S_FALSE and the graph starts stream
  // time itself once the first picture and sound are ready.
  return control && SUCCEEDED(control->Run());
}

bool StreamPause(int32_t index) {
  if (!StreamIsValid(index)) return false;
  ComPtr<IMediaControl> control = ControlOf(StreamAt(index));
  return control && control->Pause() == S_OK;  // S_FALSE: the graph has not finished pausing
}

// Whatever is thrown on the way gives -1, as any other failure does.
int64_t StreamDurationMs(int32_t index) {
  return GuardCall<int64_t>(-1, [&] { return DurationOf(index); });
}

int64_t StreamPositionMs(int32_t index) {
  return GuardCall<int64_t>(-1, [&] { return PositionOf(index); });
}

std::optional<int64_t> MillisecondsToGraphTime(int64_t ms) {
  int64_t time = 0;
  if (__builtin_mul_overflow(ms, kUnitsPerMillisecond, &time)) return std::nullopt;
  return time;
}

void StreamSeekMs(int32_t index, int64_t position_ms) {
  if (!StreamIsValid(index)) return;
  TVxStream& stream = StreamAt(index);
  IMediaSeeking* seeking = stream.FMediaSeeking.get();
  std::optional<REFERENCE_TIME> current = MillisecondsToGraphTime(position_ms);
  if (!seeking || !current) return;
  if (stream.FVideoHeld) stream.ShowVideo();
  // A running graph cues the target in the background and runs on from it once its picture and
  // sound are ready; the position reports the target meanwhile.
  REFERENCE_TIME stop = 0;
  seeking->SetPositions(&*current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

HSTREAM StreamOutChan(int32_t index) {
  if (!StreamIsValid(index)) return 0;
  return StreamAt(index).MR->OutChan();
}
