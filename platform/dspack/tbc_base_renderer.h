// TBCBaseRenderer: a filter with one input pin, "In", that presents each sample at its time on the
// reference clock; TBCRendererInputPin is that pin.
//
// Samples (Receive, on the upstream streaming thread):
//   - an in-band media type on the sample is checked (CheckMediaType) and set (SetMediaType) under
//     the interface lock before anything else happens to the sample;
//   - ShouldDrawSampleNow answers S_OK: render at once; an error: drop; S_FALSE (default): schedule;
//   - no time stamps: render at once; a stop time before the start time: dropped (S_OK returned);
//   - otherwise the sample is held and, while running with a clock, an advise is set on the clock
//     for StartTime() + the sample's start; without a clock it is rendered at once when running;
//   - while paused the sample is held (this completes the cue: GetState then answers S_OK) and the
//     streaming thread waits until Run, a flush or Stop;
//   - DoRenderSample is called only while running, under both locks; then the sample is released.
// End of stream: EC_COMPLETE goes to the graph once the last held sample has been rendered and the
// filter runs (at once when running with nothing held; at Run when it came while paused).
// Flush: BeginFlush releases the held sample, cancels the advise and wakes the streaming thread;
// EndFlush re-arms the pin. Stop does the same, so stopping never waits for the clock.
// Pause cue: Pause answers S_FALSE and GetState VFW_S_STATE_INTERMEDIATE until a sample is held or
// the end of stream has come (an unconnected renderer is cued at once, and Pause answers S_OK).
// Seeking: IMediaSeeking is answered by a TBCPosPassThru to the upstream filter.
//
// Ownership: the renderer owns its pin (made on the first GetPin) and the pass-through; it holds one
// reference on the sample it holds, from Receive until rendered, flushed or stopped.
//
// Threads and locks:
//   - interface lock (InterfaceLock(), the filter's): control calls (Stop, Pause, Run,
//     connection), and the streaming thread while it prepares and renders a sample. GetState takes
//     only the renderer lock, so asking for the state never waits for a sample being presented;
//   - renderer lock (RendererLock()): the held sample, the advise, the end-of-stream and cue
//     marks. Order: interface lock, then renderer lock.
//   - NO lock is held while the streaming thread waits for the sample's time.
//   - render_event_ (auto-reset) is waited on by the streaming thread alone. It is signalled by the
//     clock's worker (advise due), by the renderer when a sample is to be rendered at once, and by
//     Stop and BeginFlush to wake the thread after they took its sample away. A wake-up only
//     says "look again": the thread decides under the renderer lock (sample gone: aborted; not
//     running: wait on; running and due on the clock: render), so a stale signal is harmless.
//   - cue_cv_ (with the renderer lock) is signalled when a sample is held, at end of stream, on
//     flush, on Stop and on Run, and waited on by GetState.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>

#include "tbc_base_filter.h"
#include "tbc_input_pin.h"
#include "tbc_pos_pass_thru.h"
#include "thread_annotations.h"

class TBCBaseRenderer;

class TBCRendererInputPin : public TBCBaseInputPin {
 public:
  TBCRendererInputPin(TBCBaseRenderer* renderer, HRESULT* hr, WStringView pin_name);

  // Each forwards to the renderer's method of the same name.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const TBCMediaType& type) override;  // records it, then the renderer's
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT BreakConnect() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  // The base pin's checks and in-band type handling, for the renderer's Receive.
  HRESULT BaseReceive(IMediaSample* sample) { return TBCBaseInputPin::Receive(sample); }

 private:
  TBCBaseRenderer* const renderer_;
};

class TBCBaseRenderer : public TBCBaseFilter {
 public:
  // `hr` is written only on failure (kept otherwise).
  TBCBaseRenderer(REFCLSID class_id, std::string_view name, IUnknown* outer, HRESULT* hr);
  ~TBCBaseRenderer() override;

  // Answers IMediaSeeking (the pass-through) besides the base filter's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // ---- Virtual methods -------------------------------------------------------------------------
  // CheckMediaType(type)        REQUIRED. S_OK accepts; anything else refuses (the pin answers
  //                             VFW_E_TYPE_NOT_ACCEPTED at connection; an in-band change refused
  //                             ends the stream with EC_ERRORABORT).
  // DoRenderSample(sample)      REQUIRED. Presents the sample; called on the streaming thread with
  //                             the interface and renderer locks held, only while running.
  // SetMediaType(type)          optional; the type of the connection or of an in-band change, after
  //                             CheckMediaType accepted it. Any success code (S_FALSE too) lets the
  //                             connection complete. Default S_OK.
  // ShouldDrawSampleNow(s,a,b)  optional; S_OK: render now; S_FALSE: schedule on the clock; an
  //                             error: drop. Default S_FALSE. `a`/`b` are the sample's times.
  // Receive(sample)             optional; the whole schedule-wait-render cycle described above,
  //                             called by the pin. Overrides call the base and pass its result.
  // BeginFlush()/EndFlush()     optional; the flush above. Overrides call the base.
  // EndOfStream()               optional; the end of stream above. Overrides call the base.
  // Stop()/Pause()/Run(start)   optional (IMediaFilter); overrides call the base.
  // GetState(ms, state)         the cue above; waits up to `ms` for it.
  // CompleteConnect(pin)        optional; default S_OK.
  // BreakConnect()              optional; default S_OK.
  // OnReceiveFirstSample(s)     optional; a sample arrives while paused (before it is held as the
  //                             cue); default nothing. Streaming thread, both locks held.
  // OnRenderStart(s)/OnRenderEnd(s)  optional; around DoRenderSample, same locks; default nothing.
  // GetPinCount()/GetPin(n)     1 / the input pin "In", made on first request.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* sample) REQUIRES(renderer_lock_) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT EndOfStream();
  virtual HRESULT CompleteConnect(IPin* receive_pin);
  virtual HRESULT BreakConnect();
  virtual void OnReceiveFirstSample(IMediaSample* sample) REQUIRES(renderer_lock_);
  virtual void OnRenderStart(IMediaSample* sample) REQUIRES(renderer_lock_);
  virtual void OnRenderEnd(IMediaSample* sample) REQUIRES(renderer_lock_);

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds_timeout, FILTER_STATE* state) override;
  int GetPinCount() override;
  TBCBasePin* GetPin(int n) override;

  vg::Mutex& RendererLock() RETURN_CAPABILITY(renderer_lock_) { return renderer_lock_; }
  TBCRendererInputPin* InputPin();  // the pin, made on first request; null if it cannot be made

 protected:
  // Steps of Receive, for overrides that need them.
  // Checks, in-band type, schedule; *held tells whether the sample is now held (else dropped).
  HRESULT PrepareReceive(IMediaSample* sample, bool* held);
  // Waits (no lock held) until `sample` is due while running, then renders and releases it.
  // S_OK also when the sample was taken away by a flush or Stop.
  HRESULT WaitAndRender(IMediaSample* sample);
  // Under the renderer lock: true when the held `sample` may be rendered now.
  bool IsDueLocked(IMediaSample* sample, bool* aborted) REQUIRES(renderer_lock_);
  // Under the renderer lock: the cue that GetState waits for is complete.
  bool IsCuedLocked(bool connected) const REQUIRES(renderer_lock_);

  // Sets the advise for the held sample (running with a clock) or signals render_event_ at once.
  void ScheduleHeldSampleLocked() REQUIRES(interface_lock_, renderer_lock_);
  void CancelAdviseLocked() REQUIRES(renderer_lock_);
  void ClearHeldSampleLocked() REQUIRES(renderer_lock_);
  // True when EC_COMPLETE is now due; the caller sends it after releasing the locks.
  bool TakeCompletionLocked() REQUIRES(renderer_lock_);
  void SendCompletion();

  std::unique_ptr<TBCRendererInputPin> pin_ GUARDED_BY(interface_lock_);
  std::unique_ptr<TBCPosPassThru> seeking_ GUARDED_BY(interface_lock_);  // made with the pin

  mutable vg::Mutex renderer_lock_;
  ComPtr<IMediaSample> held_sample_ GUARDED_BY(renderer_lock_);
  bool sample_has_time_ GUARDED_BY(renderer_lock_) = false;
  REFERENCE_TIME sample_start_ GUARDED_BY(renderer_lock_) = 0;  // stream time of the held sample
  REFERENCE_TIME sample_stop_ GUARDED_BY(renderer_lock_) = 0;
  // Clock time at which the held sample is due (when timed).
  REFERENCE_TIME due_time_ GUARDED_BY(renderer_lock_) = 0;
  DWORD_PTR advise_cookie_ GUARDED_BY(renderer_lock_) = 0;
  ComPtr<IReferenceClock> advise_clock_ GUARDED_BY(renderer_lock_);  // the clock the advise was set on
  bool end_of_stream_ GUARDED_BY(renderer_lock_) = false;    // EndOfStream came and was not flushed
  bool completion_sent_ GUARDED_BY(renderer_lock_) = false;  // EC_COMPLETE already sent for this stream
  bool in_receive_ GUARDED_BY(renderer_lock_) = false;       // a streaming thread is inside Receive
  std::condition_variable_any cue_cv_;

  // Whether the input pin's connection is complete: set and cleared by the pin, read by GetState,
  // which must not wait for the interface lock that a streaming thread holds while it presents a
  // sample (a graph asks for the state inside its Run).
  std::atomic<bool> input_connected_{false};
  friend class TBCRendererInputPin;

  HANDLE render_event_ = nullptr;  // see the header comment
};
