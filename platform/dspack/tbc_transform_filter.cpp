/*
 * Sits between an upstream and a downstream filter and pushes each sample through Transform. The
 * two pins hold little logic: they run their base class and then hand connection steps, samples
 * and stream notifications to the filter, whose virtual methods decide. A sample travels from the
 * input pin's Receive to the filter's Receive, then through InitializeOutputSample and Transform
 * to the output pin's Deliver, with the receive lock held all the way. Stop and Pause pair
 * StartStreaming with StopStreaming through streaming_.
 */
#include "tbc_transform_filter.h"

#include <new>

// ---- TBCTransformInputPin -----------------------------------------------------------------------

TBCTransformInputPin::TBCTransformInputPin(std::string_view object_name, TBCTransformFilter* filter, HRESULT* /*hr*/,
                                           WStringView pin_name)
    : TBCBaseInputPin(object_name, filter, &filter->InterfaceLock(), pin_name), transform_(filter) {}

HRESULT TBCTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return transform_->CheckInputType(type); }

// The base must accept the type first; the filter hook is then given the pin's own mt_, not the
// argument. A failing hook fails the call after the base has already run.
HRESULT TBCTransformInputPin::SetMediaType(const TBCMediaType& type) {
  const HRESULT hr = TBCBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_INPUT, &mt_);
}

HRESULT TBCTransformInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = TBCBaseInputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_INPUT, pin);
}

HRESULT TBCTransformInputPin::CompleteConnect(IPin* receive_pin) {
  const HRESULT hr = TBCBaseInputPin::CompleteConnect(receive_pin);
  if (FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_INPUT, receive_pin);
}

// Mirrors CompleteConnect in reverse: the filter hook runs before the base undoes the connection.
// Its result is ignored, so a derived class cannot prevent a disconnect.
HRESULT TBCTransformInputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_INPUT);
  return TBCBaseInputPin::BreakConnect();
}

// The base Receive is not called here, because the filter's Receive does so through BaseReceive
// once it holds the receive lock.
HRESULT TBCTransformInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return transform_->Receive(sample);
}

// Taking the receive lock makes the end of stream wait for a sample still in Receive, so it cannot
// overtake that sample downstream. Any base result but S_OK, S_FALSE included, goes back to
// upstream and nothing is passed on.
HRESULT TBCTransformInputPin::EndOfStream() {
  vg::RecursiveMutexLock lock(transform_->ReceiveLock());
  const HRESULT hr = TBCBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  return transform_->EndOfStream();
}

HRESULT TBCTransformInputPin::BeginFlush() {
  // Not the receive lock: the streaming thread may hold it while blocked downstream, and the
  // flush passing downstream is what wakes it.
  vg::RecursiveMutexLock lock(*lock_);
  TBCBaseInputPin::BeginFlush();
  return transform_->BeginFlush();
}

// Reverse order of BeginFlush: downstream leaves the flush first and this pin's base last. The
// downstream result is the one returned.
HRESULT TBCTransformInputPin::EndFlush() {
  vg::RecursiveMutexLock lock(*lock_);
  const HRESULT hr = transform_->EndFlush();
  TBCBaseInputPin::EndFlush();
  return hr;
}

HRESULT TBCTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TBCBaseInputPin::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

// ---- TBCTransformOutputPin ----------------------------------------------------------------------

TBCTransformOutputPin::TBCTransformOutputPin(std::string_view object_name, TBCTransformFilter* filter,
                                             HRESULT* /*hr*/, WStringView pin_name)
    : TBCBaseOutputPin(object_name, filter, &filter->InterfaceLock(), pin_name), transform_(filter) {}

TBCTransformOutputPin::~TBCTransformOutputPin() = default;

HRESULT TBCTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    vg::RecursiveMutexLock lock(*lock_);
    if (!seeking_) {
      // The helper gets this pin's owner as its outer unknown, so references to the interface
      // count on the pin. Input() takes the interface lock again, which works because the mutex is
      // recursive.
      seeking_.reset(new (std::nothrow) TBCPosPassThru("TBCPosPassThru", GetOwner(), transform_->Input()));
      if (!seeking_) return E_OUTOFMEMORY;
    }
    // Ask the non-delegating method: the public QueryInterface would forward to the owner and end
    // up back here.
    return seeking_->NonDelegatingQueryInterface(riid, object);
  }
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

// An output type can only be judged against the input's current type, hence the refusal while the
// input is unconnected.
HRESULT TBCTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  TBCTransformInputPin* input = transform_->Input();
  if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return transform_->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT TBCTransformOutputPin::GetMediaType(int position, TBCMediaType* type) {
  TBCTransformInputPin* input = transform_->Input();
  if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return transform_->GetMediaType(position, type);
}

HRESULT TBCTransformOutputPin::SetMediaType(const TBCMediaType& type) {
  const HRESULT hr = TBCBaseOutputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_OUTPUT, &mt_);
}

HRESULT TBCTransformOutputPin::CheckConnect(IPin* pin) {
  TBCTransformInputPin* input = transform_->Input();
  if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = TBCBaseOutputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_OUTPUT, pin);
}

HRESULT TBCTransformOutputPin::CompleteConnect(IPin* receive_pin) {
  const HRESULT hr = TBCBaseOutputPin::CompleteConnect(receive_pin);
  if (FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_OUTPUT, receive_pin);
}

HRESULT TBCTransformOutputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_OUTPUT);
  return TBCBaseOutputPin::BreakConnect();
}

HRESULT TBCTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

// ---- TBCTransformFilter -------------------------------------------------------------------------

TBCTransformFilter::TBCTransformFilter(std::string_view name, IUnknown* outer, REFCLSID class_id)
    : TBCBaseFilter(name, outer, class_id) {}

TBCTransformFilter::~TBCTransformFilter() = default;

HRESULT TBCTransformFilter::CreatePins(std::unique_ptr<TBCTransformInputPin>* input,
                                       std::unique_ptr<TBCTransformOutputPin>* output) {
  HRESULT hr = S_OK;
  input->reset(new (std::nothrow) TBCTransformInputPin("TBCTransformInputPin", this, &hr, WTEXT("Input")));
  output->reset(new (std::nothrow) TBCTransformOutputPin("TBCTransformOutputPin", this, &hr, WTEXT("Output")));
  if (!*input || !*output) return E_OUTOFMEMORY;
  return hr;
}

// Both pins or neither: they are built in locals and moved into the members only when both exist,
// so a failed attempt leaves the members as they were and the next request tries again. CreatePins
// is virtual, so calling this from the base constructor would miss a derived override.
bool TBCTransformFilter::MakePinsLocked() {
  if (input_ && output_) return true;
  std::unique_ptr<TBCTransformInputPin> input;
  std::unique_ptr<TBCTransformOutputPin> output;
  if (FAILED(CreatePins(&input, &output)) || !input || !output) return false;
  input_ = std::move(input);
  output_ = std::move(output);
  return true;
}

TBCTransformInputPin* TBCTransformFilter::Input() {
  vg::RecursiveMutexLock lock(interface_lock_);
  return MakePinsLocked() ? input_.get() : nullptr;
}

TBCTransformOutputPin* TBCTransformFilter::Output() {
  vg::RecursiveMutexLock lock(interface_lock_);
  return MakePinsLocked() ? output_.get() : nullptr;
}

int TBCTransformFilter::GetPinCount() { return 2; }

// Null for an index outside 0 and 1, and also for a valid index when the pins could not be made.
TBCBasePin* TBCTransformFilter::GetPin(int n) {
  if (n == 0) return Input();
  if (n == 1) return Output();
  return nullptr;
}

// ---- Defaults of the optional hooks ---------------------------------------------------------------

HRESULT TBCTransformFilter::Transform(IMediaSample* /*input*/, IMediaSample* /*output*/) { return E_UNEXPECTED; }
HRESULT TBCTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const AM_MEDIA_TYPE* /*type*/) { return S_OK; }
HRESULT TBCTransformFilter::CheckConnect(PIN_DIRECTION /*direction*/, IPin* /*pin*/) { return S_OK; }
HRESULT TBCTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*receive_pin*/) { return S_OK; }
HRESULT TBCTransformFilter::BreakConnect(PIN_DIRECTION /*direction*/) { return S_OK; }
HRESULT TBCTransformFilter::StartStreaming() { return S_OK; }
HRESULT TBCTransformFilter::StopStreaming() { return S_OK; }

// ---- Streaming ----------------------------------------------------------------------------------

HRESULT TBCTransformFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
  ComPtr<IMediaSample> out;
  // May block until a buffer is free, with the receive lock held by Receive. Stop therefore
  // decommits the allocators before it waits for that lock.
  HRESULT hr = output_->GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = 0, stop = 0;
  hr = input->GetTime(&start, &stop);
  // A success code other than S_OK means only the start is valid. For example, VFW_S_NO_STOP_TIME
  // with start 400000 sets start 400000 and a null stop, not a stop of 0. On failure no time is
  // set.
  if (hr == S_OK) {
    out->SetTime(&start, &stop);
  } else if (SUCCEEDED(hr)) {
    out->SetTime(&start, nullptr);
  }
  LONGLONG media_start = 0, media_stop = 0;
  if (input->GetMediaTime(&media_start, &media_stop) == S_OK) out->SetMediaTime(&media_start, &media_stop);
  // Compare with S_OK: these methods answer S_FALSE for no, which SUCCEEDED would take as yes.
  out->SetSyncPoint(input->IsSyncPoint() == S_OK);
  out->SetPreroll(input->IsPreroll() == S_OK);
  out->SetDiscontinuity(input->IsDiscontinuity() == S_OK);
  *output = out.Detach();
  return S_OK;
}

HRESULT TBCTransformFilter::Receive(IMediaSample* sample) {
  vg::RecursiveMutexLock lock(receive_lock_);
  // BaseReceive, since the pin's own Receive would call back into this method. A refused sample
  // returns before an output buffer is taken.
  HRESULT hr = input_->BaseReceive(sample);
  if (hr != S_OK) return hr;
  ComPtr<IMediaSample> out;
  hr = InitializeOutputSample(sample, out.Put());
  // No EC_ERRORABORT here: a buffer request also fails when Stop decommits the allocator, which is
  // no streaming error.
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out.get());
  // Upstream must not see S_FALSE, which from Receive means to stop sending. The undelivered
  // buffer is released by `out`.
  if (hr == S_FALSE) return S_OK;  // dropped by the transform
  if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // Downstream's answer becomes ours, so a refusal or error there reaches upstream.
  return output_->Deliver(out.get());
}

// With no downstream connection there is nobody to tell, and that counts as success. The three
// forwards below follow the same rule.
HRESULT TBCTransformFilter::EndOfStream() {
  return output_ && output_->IsConnected() ? output_->DeliverEndOfStream() : S_OK;
}

HRESULT TBCTransformFilter::BeginFlush() {
  return output_ && output_->IsConnected() ? output_->DeliverBeginFlush() : S_OK;
}

HRESULT TBCTransformFilter::EndFlush() {
  return output_ && output_->IsConnected() ? output_->DeliverEndFlush() : S_OK;
}

HRESULT TBCTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_ && output_->IsConnected() ? output_->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- State --------------------------------------------------------------------------------------

HRESULT TBCTransformFilter::Stop() {
  vg::RecursiveMutexLock lock(interface_lock_);
  if (state_ == State_Stopped) return S_OK;
  // Pins first: decommitting the allocators frees a streaming thread waiting for a buffer, and the
  // stopped state turns away the next sample.
  const HRESULT hr = TBCBaseFilter::Stop();
  // Then wait for a sample still in flight before the derived class drops its resources.
  vg::RecursiveMutexLock receive(receive_lock_);
  // False when the filter was paused without a connected input; StopStreaming then has no
  // StartStreaming to match.
  if (streaming_) StopStreaming();
  streaming_ = false;
  return hr;
}

HRESULT TBCTransformFilter::Pause() {
  bool end_downstream = false;
  {
    vg::RecursiveMutexLock lock(interface_lock_);
    if (state_ == State_Paused) return S_OK;
    // Only leaving Stopped starts streaming; going from Running to Paused skips this block.
    if (state_ == State_Stopped) {
      MakePinsLocked();
      // With no input, nothing will ever come: downstream is told the stream ended, so it cues.
      end_downstream = input_ && !input_->IsConnected() && output_ && output_->IsConnected();
      // StartStreaming runs before the base Pause, so a failure leaves the filter stopped. With
      // only the output connected, end_downstream is true, StartStreaming is skipped and
      // streaming_ stays false.
      if (!end_downstream && input_ && input_->IsConnected()) {
        const HRESULT hr = StartStreaming();
        if (FAILED(hr)) return hr;
        streaming_ = true;
      }
    }
    const HRESULT hr = TBCBaseFilter::Pause();
    if (FAILED(hr)) return hr;
  }
  // Sent after the base Pause has succeeded and outside the interface lock, so this filter's
  // control calls are not held up by downstream. A failed delivery does not fail Pause.
  if (end_downstream) output_->DeliverEndOfStream();
  return S_OK;
}
