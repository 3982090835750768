/*
 * Takes media samples from an upstream streaming thread, holds one at a time and renders it once
 * the reference clock reaches its start time. Receive admits and schedules the sample under both
 * locks, then waits on render_event_ with none held. Run, Stop and BeginFlush do not render: they
 * change the held sample or its advise and leave the streaming thread to wake and decide.
 * in_receive_ stays set until that thread is done with its sample, so no second sample can slip in
 * behind a flush.
 */
#include "tbc_base_renderer.h"

#include <chrono>
#include <new>

// ---- TBCRendererInputPin ------------------------------------------------------------------------

TBCRendererInputPin::TBCRendererInputPin(TBCBaseRenderer* renderer, HRESULT* /*hr*/, WStringView pin_name)
    : TBCBaseInputPin("TBCRendererInputPin", renderer, &renderer->InterfaceLock(), pin_name), renderer_(renderer) {}

HRESULT TBCRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return renderer_->CheckMediaType(type); }

HRESULT TBCRendererInputPin::SetMediaType(const TBCMediaType& type) {
  const HRESULT hr = TBCBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return renderer_->SetMediaType(&mt_);
}

// The base pin must accept the connection before the renderer is asked, and input_connected_ is
// set only after both succeed, so GetState does not wait for a cue on a half-made connection.
HRESULT TBCRendererInputPin::CompleteConnect(IPin* receive_pin) {
  HRESULT hr = TBCBaseInputPin::CompleteConnect(receive_pin);
  if (FAILED(hr)) return hr;
  hr = renderer_->CompleteConnect(receive_pin);
  if (SUCCEEDED(hr)) renderer_->input_connected_ = true;
  return hr;
}

// Undoes CompleteConnect in reverse order. If the renderer refuses, the flag and the base pin's
// connection stay as they were.
HRESULT TBCRendererInputPin::BreakConnect() {
  const HRESULT hr = renderer_->BreakConnect();
  if (FAILED(hr)) return hr;
  renderer_->input_connected_ = false;
  return TBCBaseInputPin::BreakConnect();
}

HRESULT TBCRendererInputPin::Receive(IMediaSample* sample) { return renderer_->Receive(sample); }

HRESULT TBCRendererInputPin::EndOfStream() {
  {
    vg::RecursiveMutexLock lock(*lock_);
    const HRESULT hr = TBCBaseInputPin::EndOfStream();
    // Anything but S_OK from the base pin, S_FALSE included, ends the call here, so the renderer
    // does not mark the end of the stream.
    if (hr != S_OK) return hr;
  }
  // Without the interface lock: the renderer may tell the graph, another component.
  return renderer_->EndOfStream();
}

HRESULT TBCRendererInputPin::BeginFlush() {
  vg::RecursiveMutexLock lock(*lock_);
  TBCBaseInputPin::BeginFlush();
  return renderer_->BeginFlush();
}

// Mirrors BeginFlush: there the base pin goes first and the renderer second, here the renderer
// finishes before the base pin does. Both return the renderer's result.
HRESULT TBCRendererInputPin::EndFlush() {
  vg::RecursiveMutexLock lock(*lock_);
  const HRESULT hr = renderer_->EndFlush();
  TBCBaseInputPin::EndFlush();
  return hr;
}

// ---- TBCBaseRenderer ----------------------------------------------------------------------------

TBCBaseRenderer::TBCBaseRenderer(REFCLSID class_id, std::string_view name, IUnknown* outer, HRESULT* hr)
    : TBCBaseFilter(name, outer, class_id) {
  render_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!render_event_ && hr) *hr = E_OUTOFMEMORY;
}

TBCBaseRenderer::~TBCBaseRenderer() {
  {
    // The advise is cancelled before the event handle is closed below; otherwise the clock could
    // signal a handle that no longer exists.
    vg::MutexLock lock(renderer_lock_);
    CancelAdviseLocked();
    held_sample_ = nullptr;
  }
  if (render_event_) CloseHandle(render_event_);
}

HRESULT TBCBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    vg::RecursiveMutexLock lock(interface_lock_);
    // seeking_ is created together with the pin, so asking for IMediaSeeking may be what creates
    // both.
    if (!InputPin() || !seeking_) return E_OUTOFMEMORY;
    return seeking_->NonDelegatingQueryInterface(riid, object);
  }
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, object);
}

// ---- Defaults of the optional hooks ---------------------------------------------------------------

HRESULT TBCBaseRenderer::SetMediaType(const AM_MEDIA_TYPE* /*type*/) { return S_OK; }

HRESULT TBCBaseRenderer::ShouldDrawSampleNow(IMediaSample* /*sample*/, REFERENCE_TIME* /*start*/,
                                             REFERENCE_TIME* /*stop*/) {
  // S_FALSE leaves the decision to the time stamps; S_OK here would make PrepareReceive ignore
  // them and render at once.
  return S_FALSE;
}

HRESULT TBCBaseRenderer::CompleteConnect(IPin* /*receive_pin*/) { return S_OK; }
HRESULT TBCBaseRenderer::BreakConnect() { return S_OK; }
void TBCBaseRenderer::OnReceiveFirstSample(IMediaSample* /*sample*/) {}
void TBCBaseRenderer::OnRenderStart(IMediaSample* /*sample*/) {}
void TBCBaseRenderer::OnRenderEnd(IMediaSample* /*sample*/) {}

// ---- Pin ----------------------------------------------------------------------------------------

int TBCBaseRenderer::GetPinCount() { return 1; }

TBCBasePin* TBCBaseRenderer::GetPin(int n) { return n == 0 ? InputPin() : nullptr; }

TBCRendererInputPin* TBCBaseRenderer::InputPin() {
  vg::RecursiveMutexLock lock(interface_lock_);
  if (!pin_) {
    HRESULT hr = S_OK;
    // Pin and pass-through are built in locals and moved into the members only when both exist. A
    // failure halfway leaves both members null, and the next call tries again.
    std::unique_ptr<TBCRendererInputPin> pin(new (std::nothrow) TBCRendererInputPin(this, &hr, WTEXT("In")));
    if (!pin || FAILED(hr)) return nullptr;
    std::unique_ptr<TBCPosPassThru> seeking(new (std::nothrow) TBCPosPassThru("TBCPosPassThru", GetOwner(), pin.get()));
    if (!seeking) return nullptr;
    seeking_ = std::move(seeking);
    pin_ = std::move(pin);
  }
  return pin_.get();
}

// ---- Samples ------------------------------------------------------------------------------------

HRESULT TBCBaseRenderer::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  bool held = false;
  // S_OK with held still false means the sample was dropped on purpose; upstream sees success and
  // goes on sending.
  const HRESULT hr = PrepareReceive(sample, &held);
  if (hr != S_OK || !held) return hr;
  return WaitAndRender(sample);
}

HRESULT TBCBaseRenderer::PrepareReceive(IMediaSample* sample, bool* held) {
  *held = false;
  vg::RecursiveMutexLock interface_lock(interface_lock_);
  // BaseReceive below goes straight to the base pin's Receive. Calling the pin's own Receive would
  // come back to this renderer and recurse.
  TBCRendererInputPin* pin = InputPin();
  if (!pin) return E_OUTOFMEMORY;
  // State checks, and an in-band type checked and set, before the sample is looked at.
  HRESULT hr = pin->BaseReceive(sample);
  if (hr != S_OK) return hr;

  vg::MutexLock renderer_lock(renderer_lock_);
  // After a flush held_sample_ is already null, but in_receive_ is still true until the old thread
  // leaves WaitAndRender. Testing both keeps a new sample from being mistaken for the old one,
  // even if the same sample object is delivered again.
  if (held_sample_ || in_receive_) return VFW_E_WRONG_STATE;  // one streaming thread at a time

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  if (!timed) start = stop = 0;
  // The hook gets pointers to the times and may change them; the changed values are checked and
  // stored below. A sample without times shows it zeros.
  const HRESULT draw = ShouldDrawSampleNow(sample, &start, &stop);
  if (FAILED(draw)) return S_OK;                  // the renderer drops it
  // With start 500 and stop 400 the sample is dropped, while equal times pass. An S_OK from the
  // hook skips this test, since the times then no longer matter.
  if (timed && draw != S_OK && stop < start) return S_OK;  // ends before it starts: dropped

  held_sample_ = ComPtr<IMediaSample>(sample);
  sample_has_time_ = timed && draw != S_OK;
  sample_start_ = start;
  sample_stop_ = stop;
  in_receive_ = true;
  *held = true;
  // No advise is set while paused, because the stream's start time is known only at Run, which
  // schedules the held sample itself.
  if (state_ == State_Paused) {
    OnReceiveFirstSample(sample);
    cue_cv_.notify_all();
  } else if (state_ == State_Running) {
    ScheduleHeldSampleLocked();
  }
  return S_OK;
}

void TBCBaseRenderer::ScheduleHeldSampleLocked() {
  CancelAdviseLocked();
  // Clears a signal left by an earlier flush or advise. This cannot swallow the wake-up of a
  // thread whose sample was taken away: both callers get here only with a sample held, and none
  // can be held until that thread has left.
  ResetEvent(render_event_);
  ComPtr<IReferenceClock> clock = Clock();
  if (!sample_has_time_ || !clock) {
    SetEvent(render_event_);
    return;
  }
  // The clock is a leaf: it never calls back into a filter, so asking it under our locks is safe.
  due_time_ = start_time_ + sample_start_;
  DWORD_PTR cookie = 0;
  // The clock signals the event when base plus stream time is reached: with start_time_ 1,000,000
  // and sample_start_ 400,000 that is 1,400,000, the value in due_time_.
  if (FAILED(clock->AdviseTime(start_time_, sample_start_, reinterpret_cast<HEVENT>(render_event_), &cookie))) {
    SetEvent(render_event_);  // a time the clock will not take (already past): render now
    return;
  }
  advise_cookie_ = cookie;
  advise_clock_ = clock;
}

// Calling this with no advise pending does nothing. A null advise_clock_ also tells IsDueLocked
// that there is no time to wait for.
void TBCBaseRenderer::CancelAdviseLocked() {
  if (advise_cookie_ && advise_clock_) advise_clock_->Unadvise(advise_cookie_);
  advise_cookie_ = 0;
  advise_clock_ = nullptr;
}

void TBCBaseRenderer::ClearHeldSampleLocked() {
  CancelAdviseLocked();
  held_sample_ = nullptr;
}

bool TBCBaseRenderer::IsDueLocked(IMediaSample* sample, bool* aborted) {
  *aborted = held_sample_.get() != sample;
  if (*aborted || state_ != State_Running) return false;
  // Covers samples without times, no clock, and an advise the clock refused; in these cases
  // ScheduleHeldSampleLocked signalled the event itself.
  if (!sample_has_time_ || !advise_clock_) return true;
  // A wake-up left over from before a pause must not render early.
  REFERENCE_TIME now = 0;
  // The auto-reset event has already been consumed, so waiting again on a clock that cannot be
  // read might never end; the sample is rendered instead.
  if (FAILED(advise_clock_->GetTime(&now))) return true;
  return now >= due_time_;
}

HRESULT TBCBaseRenderer::WaitAndRender(IMediaSample* sample) {
  for (;;) {
    // No lock is held here: Stop and flushes get in and wake us.
    if (WaitForSingleObject(render_event_, INFINITE) != WAIT_OBJECT_0) break;

    vg::RecursiveMutexLock interface_lock(interface_lock_);
    vg::MutexLock renderer_lock(renderer_lock_);
    bool aborted = false;
    if (!IsDueLocked(sample, &aborted)) {
      if (aborted) break;
      // Paused, or woken too early: the sample stays held, and the next signal comes from the
      // pending advise, Run, a flush or Stop.
      continue;
    }
    advise_cookie_ = 0;  // fired
    advise_clock_ = nullptr;
    OnRenderStart(sample);
    const HRESULT hr = DoRenderSample(sample);
    OnRenderEnd(sample);
    // Released whether or not rendering succeeded, and before TakeCompletionLocked, which refuses
    // while a sample is held.
    held_sample_ = nullptr;
    in_receive_ = false;
    const bool complete = TakeCompletionLocked();
    // Both locks go before the graph is notified, since it may call back into the filter from
    // another thread.
    renderer_lock.unlock();
    interface_lock.unlock();
    if (complete) SendCompletion();
    // Other success codes become S_OK, because S_FALSE from Receive tells the upstream filter to
    // stop sending.
    return FAILED(hr) ? hr : S_OK;
  }
  // Reached when the sample was taken away or the wait failed. Only in the second case can it
  // still be held, and it is released here.
  vg::MutexLock renderer_lock(renderer_lock_);
  if (held_sample_.get() == sample) ClearHeldSampleLocked();
  in_receive_ = false;
  return S_OK;
}

// ---- End of stream and flushing -----------------------------------------------------------------

bool TBCBaseRenderer::TakeCompletionLocked() {
  // The completion is claimed once under the lock. If the end of stream comes while paused this
  // answers false, and Run asks again; if Run finds a sample still held, WaitAndRender asks after
  // rendering it.
  if (!end_of_stream_ || held_sample_ || completion_sent_ || state_ != State_Running) return false;
  completion_sent_ = true;
  return true;
}

void TBCBaseRenderer::SendCompletion() { NotifyEvent(EC_COMPLETE, S_OK, 0); }

HRESULT TBCBaseRenderer::EndOfStream() {
  bool complete = false;
  {
    vg::RecursiveMutexLock interface_lock(interface_lock_);
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    vg::MutexLock renderer_lock(renderer_lock_);
    end_of_stream_ = true;
    complete = TakeCompletionLocked();
    cue_cv_.notify_all();
  }
  if (complete) SendCompletion();
  return S_OK;
}

HRESULT TBCBaseRenderer::BeginFlush() {
  vg::RecursiveMutexLock interface_lock(interface_lock_);
  vg::MutexLock renderer_lock(renderer_lock_);
  // in_receive_ is left alone: the streaming thread clears it when it wakes and finds its sample
  // gone.
  ClearHeldSampleLocked();
  end_of_stream_ = false;
  completion_sent_ = false;
  SetEvent(render_event_);  // wakes a streaming thread waiting for the sample's time
  cue_cv_.notify_all();
  return S_OK;
}

HRESULT TBCBaseRenderer::EndFlush() { return S_OK; }

// ---- State --------------------------------------------------------------------------------------

HRESULT TBCBaseRenderer::Stop() {
  vg::RecursiveMutexLock interface_lock(interface_lock_);
  if (state_ == State_Stopped) return S_OK;
  const HRESULT hr = TBCBaseFilter::Stop();
  {
    vg::MutexLock renderer_lock(renderer_lock_);
    // Done even if the base Stop failed, so a waiting streaming thread is let go in either case.
    ClearHeldSampleLocked();
    end_of_stream_ = false;
    completion_sent_ = false;
    SetEvent(render_event_);
  }
  cue_cv_.notify_all();
  return hr;
}

HRESULT TBCBaseRenderer::Pause() {
  vg::RecursiveMutexLock interface_lock(interface_lock_);
  const FILTER_STATE old_state = state_;
  // A repeated Pause skips the base call but still works out the cue again, so its answer can
  // change from S_FALSE to S_OK.
  if (old_state != State_Paused) {
    const HRESULT hr = TBCBaseFilter::Pause();
    if (FAILED(hr)) return hr;
  }
  TBCRendererInputPin* pin = InputPin();
  vg::MutexLock renderer_lock(renderer_lock_);
  // Leaving Running: the held sample waits for the next Run. A wake-up already on its way is
  // harmless (the streaming thread sees that we are paused).
  if (old_state == State_Running) CancelAdviseLocked();
  cue_cv_.notify_all();
  const bool cued = !pin || !pin->IsConnected() || held_sample_ || end_of_stream_;
  return cued ? S_OK : S_FALSE;
}

HRESULT TBCBaseRenderer::Run(REFERENCE_TIME start) {
  bool complete = false;
  HRESULT hr = S_OK;
  {
    vg::RecursiveMutexLock interface_lock(interface_lock_);
    if (state_ == State_Running) return S_OK;
    hr = TBCBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    vg::MutexLock renderer_lock(renderer_lock_);
    // Run may come with a new start time, so the due time and the advise are computed afresh for a
    // sample held since the pause.
    if (held_sample_) ScheduleHeldSampleLocked();
    complete = TakeCompletionLocked();
    cue_cv_.notify_all();
  }
  if (complete) SendCompletion();
  return S_OK;
}

HRESULT TBCBaseRenderer::GetState(DWORD milliseconds_timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  // Only the renderer lock: the streaming thread holds the interface lock while it cues or
  // presents a sample, and a state query must not wait for that.
  const bool connected = input_connected_;
  vg::MutexLock renderer_lock(renderer_lock_);
  // INFINITE needs its own branch: taken as a number, 4294967295 ms would be a deadline about 49.7
  // days away.
  if (milliseconds_timeout == INFINITE) {
    while (!IsCuedLocked(connected)) cue_cv_.wait(renderer_lock);
  } else {
    // One fixed deadline, so that wake-ups that do not complete the cue do not lengthen the wait.
    // A timeout of 0 just polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds_timeout);
    while (!IsCuedLocked(connected)) {
      if (cue_cv_.wait_until(renderer_lock, deadline) == std::cv_status::timeout) break;
    }
  }
  *state = state_;
  // The cue is tested again after a timeout, so one completed right at the deadline still gives
  // S_OK.
  return IsCuedLocked(connected) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

bool TBCBaseRenderer::IsCuedLocked(bool connected) const {
  // A stopped or running filter has no cue to wait for; only a connected, paused one can be
  // intermediate.
  return state_ != State_Paused || !connected || held_sample_ || end_of_stream_;
}
