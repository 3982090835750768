#include "filter_graph_manager.h"

#include <algorithm>
#include <chrono>

#include "call_guard.h"
#include "system_clock.h"
#include "wait_timeout.h"

namespace dshow::graph {
namespace {

// Stream time zero lies this far after the Run call, so that every filter has its Run before the
// first sample is due.
constexpr REFERENCE_TIME kRunLead = 10 * kUnitsPerMillisecond;

// A run waits this long for the renderers to cue before stream time starts regardless: a picture
// that takes longer to decode does not hold the graph further.
constexpr DWORD kCueWaitMs = 1000;

// StopWhenReady gives the renderers this long to cue before stopping regardless.
constexpr DWORD kStopWhenReadyWaitMs = 5000;

}  // namespace

// ---- Clock ----------------------------------------------------------------------------------------

HRESULT FilterGraphManager::SetDefaultSyncSource() {
  vg::MutexLock control(control_mutex_);
  {
    vg::MutexLock lock(state_mutex_);
    clock_chosen_ = false;
  }
  ChooseClockControlled();
  return S_OK;
}

// The first filter (in order of addition) that offers a clock gives the graph's clock; without one
// the graph makes a system clock.
void FilterGraphManager::ChooseClockControlled() {
  {
    vg::MutexLock lock(state_mutex_);
    if (clock_chosen_) return;
  }
  ComPtr<IReferenceClock> chosen;
  for (const ComPtr<IBaseFilter>& filter : Filters())
    if ((chosen = filter.As<IReferenceClock>())) break;
  if (!chosen) chosen = MakeSystemClock();
  {
    vg::MutexLock lock(state_mutex_);
    clock_ = chosen;
    clock_chosen_ = true;
  }
  DistributeClock(chosen.get());
}

void FilterGraphManager::DistributeClock(IReferenceClock* clock) {
  for (const ComPtr<IBaseFilter>& filter : Filters()) filter->SetSyncSource(clock);
}

HRESULT FilterGraphManager::SetSyncSource(IReferenceClock* clock) {
  vg::MutexLock control(control_mutex_);
  {
    vg::MutexLock lock(state_mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    clock_ = ComPtr<IReferenceClock>(clock);
    clock_chosen_ = true;
  }
  DistributeClock(clock);
  return S_OK;
}

HRESULT FilterGraphManager::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  vg::MutexLock lock(state_mutex_);
  *clock = clock_.get();
  if (*clock) (*clock)->AddRef();
  return S_OK;
}

// Without a clock the graph runs as fast as the filters go; stream time then stays at zero.
REFERENCE_TIME FilterGraphManager::ClockNow() {
  ComPtr<IReferenceClock> clock;
  {
    vg::MutexLock lock(state_mutex_);
    clock = clock_;
  }
  REFERENCE_TIME now = 0;
  if (clock) clock->GetTime(&now);
  return now;
}

// ---- State ----------------------------------------------------------------------------------------

HRESULT FilterGraphManager::ChangeEveryFilter(const std::function<HRESULT(IBaseFilter*)>& change) {
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = GuardHResult([&] { return change(filter.get()); });
    if (FAILED(hr)) {
      StopControlled();
      return hr;
    }
    if (hr == S_FALSE) result = S_FALSE;
  }
  return result;
}

HRESULT FilterGraphManager::PauseControlled() {
  FILTER_STATE from;
  {
    vg::MutexLock lock(state_mutex_);
    from = state_;
  }
  if (from == State_Paused) return S_OK;
  if (from == State_Stopped) {
    ChooseClockControlled();
    ExpectRenderersToComplete();
    NoteStopPositionControlled();
  }
  const REFERENCE_TIME now = ClockNow();
  {
    vg::MutexLock lock(state_mutex_);
    // A run still waiting for its cue never started stream time: it stands where it stood.
    const bool started = from == State_Running && !WithdrawPendingRunLocked();
    if (started) paused_at_ = std::max(paused_at_, now - start_time_);
    else if (from == State_Stopped) paused_at_ = 0;
    state_ = State_Paused;
  }
  return ChangeEveryFilter([](IBaseFilter* filter) { return filter->Pause(); });
}

HRESULT FilterGraphManager::RunControlled(std::optional<REFERENCE_TIME> start) {
  FILTER_STATE from;
  {
    vg::MutexLock lock(state_mutex_);
    from = state_;
  }
  if (from == State_Running) return S_OK;
  if (from == State_Stopped) {
    const HRESULT paused = PauseControlled();
    if (FAILED(paused)) return paused;
  }
  // A caller that names the start time has chosen when stream time begins; otherwise it begins
  // once every renderer holds its first sample, which the cue worker waits for.
  FILTER_STATE state;
  if (!start && WaitForFilters(0, &state) == VFW_S_STATE_INTERMEDIATE) {
    RunWhenCuedControlled();
    return S_FALSE;
  }
  return RunFiltersControlled(start);
}

HRESULT FilterGraphManager::RunFiltersControlled(std::optional<REFERENCE_TIME> start) {
  REFERENCE_TIME start_time;
  {
    const REFERENCE_TIME now = ClockNow();
    vg::MutexLock lock(state_mutex_);
    start_time_ = start ? *start : now + kRunLead - paused_at_;
    start_time = start_time_;
    state_ = State_Running;
  }
  return ChangeEveryFilter([&](IBaseFilter* filter) { return filter->Run(start_time); });
}

// ---- Running once cued ----------------------------------------------------------------------------

void FilterGraphManager::RunWhenCuedControlled() {
  {
    vg::MutexLock lock(state_mutex_);
    state_ = State_Running;
    run_pending_ = true;
    ++run_request_;
  }
  run_asked_.notify_all();
  if (!cue_worker_.joinable()) cue_worker_ = std::thread([this] { CueWorker(); });
}

bool FilterGraphManager::WithdrawPendingRunLocked() {
  const bool pending = run_pending_;
  run_pending_ = false;
  return pending;
}

bool FilterGraphManager::IsRunPendingLocked(uint64_t request) const {
  return !closing_ && run_pending_ && run_request_ == request;
}

void FilterGraphManager::CueWorker() {
  uint64_t served = 0;
  vg::MutexLock lock(state_mutex_);
  while (true) {
    while (!closing_ && !(run_pending_ && run_request_ != served)) run_asked_.wait(lock);
    if (closing_) return;
    served = run_request_;
    lock.unlock();
    AwaitCueOf(served);
    {
      vg::MutexLock control(control_mutex_);
      bool still_pending;
      {
        vg::MutexLock state(state_mutex_);
        still_pending = IsRunPendingLocked(served) && WithdrawPendingRunLocked();
      }
      // A filter that fails to run stops the graph; nobody waits for the answer, so it is posted.
      const HRESULT hr = still_pending ? RunFiltersControlled(std::nullopt) : S_OK;
      if (FAILED(hr)) Notify(EC_ERRORABORT, hr, 0);
    }
    lock.lock();
  }
}

// Waits in short slices, so that a run withdrawn meanwhile (or the graph's end) is noticed soon.
void FilterGraphManager::AwaitCueOf(uint64_t request) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCueWaitMs);
  while (Clock::now() < deadline) {
    {
      vg::MutexLock lock(state_mutex_);
      if (!IsRunPendingLocked(request)) return;
    }
    const auto left = std::min<Clock::duration>(kSlice, deadline - Clock::now());
    FILTER_STATE state;
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    if (WaitForFilters(static_cast<DWORD>(wait_ms), &state) != VFW_S_STATE_INTERMEDIATE) return;
  }
}

void FilterGraphManager::StopCueWorker() {
  {
    vg::MutexLock lock(state_mutex_);
    closing_ = true;
  }
  run_asked_.notify_all();
  if (cue_worker_.joinable()) cue_worker_.join();
}

HRESULT FilterGraphManager::StopControlled() {
  {
    vg::MutexLock lock(state_mutex_);
    state_ = State_Stopped;
    paused_at_ = 0;
    WithdrawPendingRunLocked();
  }
  events_.ClearCompletion();
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = GuardHResult([&] { return filter->Stop(); });
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraphManager::Run() {
  vg::MutexLock control(control_mutex_);
  return RunControlled(std::nullopt);
}

HRESULT FilterGraphManager::Run(REFERENCE_TIME start) {
  vg::MutexLock control(control_mutex_);
  return RunControlled(start);
}

HRESULT FilterGraphManager::Pause() {
  vg::MutexLock control(control_mutex_);
  return PauseControlled();
}

HRESULT FilterGraphManager::Stop() {
  vg::MutexLock control(control_mutex_);
  return StopControlled();
}

HRESULT FilterGraphManager::StopWhenReady() {
  vg::MutexLock control(control_mutex_);
  const HRESULT paused = PauseControlled();
  if (FAILED(paused)) return paused;
  FILTER_STATE state;
  WaitForFilters(kStopWhenReadyWaitMs, &state);
  return StopControlled();
}

// Asks each filter in turn, giving it what is left of the timeout.
HRESULT FilterGraphManager::WaitForFilters(DWORD milliseconds, FILTER_STATE* state) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      left = static_cast<DWORD>(std::max<long long>(0, remaining.count()));
    }
    FILTER_STATE filter_state;
    const HRESULT hr = filter->GetState(left, &filter_state);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = VFW_S_CANT_CUE;
  }
  vg::MutexLock lock(state_mutex_);
  *state = state_;
  return result;
}

HRESULT FilterGraphManager::GetState(DWORD milliseconds_timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  return WaitForFilters(milliseconds_timeout, state);
}

HRESULT FilterGraphManager::GetState(LONG milliseconds_timeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE filter_state = State_Stopped;
  const HRESULT hr = WaitForFilters(ToWaitMs(milliseconds_timeout), &filter_state);
  *state = filter_state;
  return hr;
}

HRESULT FilterGraphManager::GetClassID(CLSID* class_id) {
  if (!class_id) return E_POINTER;
  *class_id = CLSID_FilterGraph;
  return S_OK;
}

}  // namespace dshow::graph
