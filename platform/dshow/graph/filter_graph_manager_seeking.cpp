#include "filter_graph_manager.h"

#include <algorithm>
#include <vector>

#include "call_guard.h"
#include "pin_utils.h"

namespace dshow::graph {
namespace {

// The seeking interface that stands for `renderer`'s stream: its own, or else that of the output pin
// feeding it.
ComPtr<IMediaSeeking> SeekingOf(IBaseFilter* renderer) {
  ComPtr<IMediaSeeking> seeking = ComPtr<IBaseFilter>(renderer).As<IMediaSeeking>();
  if (seeking) return seeking;
  for (const ComPtr<IPin>& input : PinsOf(renderer, PINDIR_INPUT))
    if (ComPtr<IPin> peer = PeerOf(input.get()))
      if ((seeking = peer.As<IMediaSeeking>())) return seeking;
  return nullptr;
}

// The latest of what `ask` answers for each renderer's stream (its duration, its stop position);
// E_NOTIMPL, with *latest untouched, when no stream answers.
template <typename Ask>
HRESULT LatestOfStreams(const std::vector<ComPtr<IBaseFilter>>& renderers, Ask ask, LONGLONG* latest) {
  bool any = false;
  LONGLONG found = 0;
  for (const ComPtr<IBaseFilter>& renderer : renderers) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    LONGLONG its = 0;
    if (!seeking || FAILED(ask(*seeking, &its))) continue;
    found = any ? std::max(found, its) : its;
    any = true;
  }
  if (!any) return E_NOTIMPL;
  *latest = found;
  return S_OK;
}

}  // namespace

// ---- Seeking --------------------------------------------------------------------------------------

HRESULT FilterGraphManager::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD combined = 0;
  bool any = false;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    DWORD its = 0;
    if (!seeking || seeking->GetCapabilities(&its) != S_OK) continue;
    combined = any ? combined | its : its;
    any = true;
  }
  // The current position is the graph's own.
  *capabilities = (combined & kSeekingCapabilities) | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

// The longest stream's duration.
HRESULT FilterGraphManager::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  return LatestOfStreams(
      Renderers(), [](IMediaSeeking& seeking, LONGLONG* its) { return seeking.GetDuration(its); }, duration);
}

HRESULT FilterGraphManager::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  return LatestOfStreams(
      Renderers(), [](IMediaSeeking& seeking, LONGLONG* its) { return seeking.GetStopPosition(its); }, stop);
}

// Segment start plus stream time, never past the end of the media. Only a stopped graph asks the
// renderers for the end: no streaming thread renders under their locks then.
HRESULT FilterGraphManager::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  const REFERENCE_TIME now = ClockNow();
  LONGLONG position;
  bool stopped;
  std::optional<LONGLONG> stop;
  {
    vg::MutexLock lock(state_mutex_);
    REFERENCE_TIME stream_time = 0;
    if (state_ == State_Running && !run_pending_) stream_time = std::max(paused_at_, now - start_time_);
    else if (state_ != State_Stopped) stream_time = paused_at_;
    position = segment_start_ + static_cast<LONGLONG>(static_cast<double>(stream_time) * rate_);
    stopped = state_ == State_Stopped;
    stop = noted_stop_;
  }
  if (stopped) {
    LONGLONG asked = 0;
    stop = SUCCEEDED(GetStopPosition(&asked)) ? std::optional(asked) : std::nullopt;
  }
  if (stop && *stop > 0) position = std::min(position, *stop);
  *current = position;
  return S_OK;
}

void FilterGraphManager::NoteStopPositionControlled() {
  LONGLONG asked = 0;
  const std::optional<LONGLONG> stop = SUCCEEDED(GetStopPosition(&asked)) ? std::optional(asked) : std::nullopt;
  vg::MutexLock lock(state_mutex_);
  noted_stop_ = stop;
}

// Passes the positions to every renderer's stream; S_OK when at least one took them.
HRESULT FilterGraphManager::SeekRenderers(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  HRESULT result = E_NOTIMPL;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    if (!seeking) continue;
    LONGLONG its_current = current ? *current : 0;
    LONGLONG its_stop = stop ? *stop : 0;
    const HRESULT hr =
        GuardHResult([&] { return seeking->SetPositions(&its_current, current_flags, &its_stop, stop_flags); });
    if (SUCCEEDED(hr)) result = S_OK;
    else if (result == E_NOTIMPL) result = hr;
  }
  return result;
}

HRESULT FilterGraphManager::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  const DWORD current_how = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_how = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((current_how != AM_SEEKING_NoPositioning && !current) || (stop_how != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  if (current_how == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  vg::MutexLock control(control_mutex_);

  LONGLONG target = 0;
  if (current_how != AM_SEEKING_NoPositioning) {
    target = *current;
    if (current_how == AM_SEEKING_RelativePositioning) {
      LONGLONG now = 0;
      GetCurrentPosition(&now);
      target += now;
    }
    target = std::max<LONGLONG>(0, target);
  }
  const DWORD absolute_current = current_how == AM_SEEKING_NoPositioning
                                     ? current_flags
                                     : (current_flags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning;
  FILTER_STATE was;
  {
    vg::MutexLock lock(state_mutex_);
    was = state_;
  }
  if (was == State_Running) PauseControlled();
  const HRESULT hr = SeekRenderers(&target, absolute_current, stop, stop_flags);
  if (SUCCEEDED(hr) && current_how != AM_SEEKING_NoPositioning) {
    vg::MutexLock lock(state_mutex_);
    segment_start_ = target;
    paused_at_ = 0;
  }
  if (SUCCEEDED(hr)) NoteStopPositionControlled();
  const bool flushed = SUCCEEDED(hr) && current_how != AM_SEEKING_NoPositioning && was != State_Stopped;
  if (flushed) ExpectRenderersToComplete();
  if (was == State_Running && flushed) {
    // The renderers were flushed and cue again on the new segment's first samples, which the
    // source's seek worker delivers: the cue worker starts stream time once they hold them, rather
    // than this call asking a renderer that may still be ending its flush.
    RunWhenCuedControlled();
  } else if (was == State_Running) {
    RunControlled(std::nullopt);
  }
  if (SUCCEEDED(hr) && (current_flags & AM_SEEKING_ReturnTime) && current) *current = target;
  if (SUCCEEDED(hr) && (stop_flags & AM_SEEKING_ReturnTime) && stop) GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraphManager::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) {
    const HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr)) return hr;
  }
  if (stop) return GetStopPosition(stop);
  return S_OK;
}

HRESULT FilterGraphManager::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) return GetDuration(latest);
  return S_OK;
}

HRESULT FilterGraphManager::SetRate(double rate) {
  if (rate <= 0) return E_INVALIDARG;
  vg::MutexLock control(control_mutex_);
  HRESULT result = E_NOTIMPL;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    if (!seeking) continue;
    const HRESULT hr = seeking->SetRate(rate);
    if (SUCCEEDED(hr)) result = S_OK;
    else if (result == E_NOTIMPL) result = hr;
  }
  if (SUCCEEDED(result)) {
    vg::MutexLock lock(state_mutex_);
    rate_ = rate;
  }
  return result;
}

HRESULT FilterGraphManager::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  vg::MutexLock lock(state_mutex_);
  *rate = rate_;
  return S_OK;
}

}  // namespace dshow::graph
