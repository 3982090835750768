// TBCBaseFilter: the common part of every filter: IBaseFilter (with IMediaFilter and IPersist),
// IAMovieSetup, the state, the reference clock, the graph the filter belongs to and its event
// sink, and the enumeration of the pins the derived class makes.
//
// Ownership: the derived class owns its pins (they live as long as the filter and count their
// references on it). The filter holds a reference on its clock, except when the clock is the filter
// itself (a renderer that is its own clock), which would keep the filter alive for ever. Objects
// are born with a count of 0: wrap a new filter in a ComPtr at once. It holds NO reference on its graph
// or on the graph's event sink: the graph owns the filter and calls JoinFilterGraph(null) before
// letting it go.
//
// Threads: IBaseFilter/IMediaFilter calls come from the graph's caller (the control thread).
// NotifyEvent and StreamTime may be called from any thread (streaming threads included).
// Locks: the interface lock (InterfaceLock(), recursive) guards the state, the clock, the start
// time and the pins' connection state. Derived classes take it for their own control calls; lock
// order: interface lock first, then any lock of the derived class. A small graph lock guards the
// graph and sink pointers only, so that NotifyEvent never needs the interface lock; the sink is
// called with no lock of the filter held.
#pragma once

#include <atomic>
#include <string>

#include "com_ptr.h"
#include "dshow.h"
#include "tbc_unknown.h"
#include "thread_annotations.h"

class TBCBasePin;

class TBCBaseFilter : public TBCUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // `name`: object name (debug). `outer`: controlling unknown when aggregated. `class_id`: what
  // GetClassID answers, and the key of the filter's template for IAMovieSetup.
  TBCBaseFilter(std::string_view name, IUnknown* outer, REFCLSID class_id);
  ~TBCBaseFilter() override;

  TBC_DECLARE_IUNKNOWN
  // Answers IBaseFilter, IMediaFilter, IPersist and IAMovieSetup.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // ---- Virtual methods -------------------------------------------------------------------------
  // GetPinCount()          REQUIRED. Number of pins; constant for a filter whose pins are fixed.
  // GetPin(n)              REQUIRED. Pin n (0 <= n < GetPinCount()), or null. The pin is owned by
  //                        the filter; no reference is taken. May create the pin on first request.
  // Stop()                 optional; default: Inactive() on every connected pin, state Stopped.
  // Pause()                optional; default: from Stopped, Active() on every connected pin; then
  //                        state Paused. Returns the first failing pin's result.
  // Run(start)             optional; default: Pause() first when stopped, records `start`, Run()
  //                        on every connected pin, state Running.
  // GetState(ms, state)    optional; default: the state, S_OK (renderers answer
  //                        VFW_S_STATE_INTERMEDIATE while cueing).
  // SetSyncSource(clock)   optional; default: keeps a reference on `clock` (null: none).
  // JoinFilterGraph(g, n)  optional; default: records the graph, its IMediaEventSink and the name.
  // Register/Unregister    optional; default: registers/withdraws the class factory of this
  //                        filter's template (looked up by class identifier) with COM.
  virtual int GetPinCount() = 0;
  virtual TBCBasePin* GetPin(int n) = 0;

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* class_id) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds_timeout, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;  // by pin name (QueryId answers the name)
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendor_info) override;  // E_NOTIMPL
  // IAMovieSetup
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  // ---- For derived classes and pins --------------------------------------------------------------
  // Sends an event to the graph's event sink. VFW_E_NOT_IN_GRAPH (or E_NOTIMPL when the graph has
  // no sink) when there is nowhere to send it. Any thread; the filter's locks are not taken.
  HRESULT NotifyEvent(LONG event_code, LONG_PTR param1, LONG_PTR param2);
  // Stream time: clock time minus the start time given to Run. VFW_E_NO_CLOCK without a clock;
  // S_FALSE (time 0) while not running. Any thread.
  HRESULT StreamTime(REFERENCE_TIME& time);

  vg::RecursiveMutex& InterfaceLock() RETURN_CAPABILITY(interface_lock_) { return interface_lock_; }
  FILTER_STATE State() const { return state_; }  // read without the lock: a snapshot
  bool IsStopped() const { return state_ == State_Stopped; }
  bool IsActive() const { return state_ != State_Stopped; }
  // The clock given by SetSyncSource (may be null), with a reference for the caller.
  ComPtr<IReferenceClock> Clock();
  REFERENCE_TIME StartTime();  // the `start` of the last Run
  IFilterGraph* Graph();       // not referenced; null when not in a graph
  WString FilterName();  // the name given by JoinFilterGraph

 protected:
  vg::RecursiveMutex interface_lock_;

  // Changed under interface_lock_, also read without it as a snapshot.
  std::atomic<FILTER_STATE> state_{State_Stopped};
  REFERENCE_TIME start_time_ GUARDED_BY(interface_lock_) = 0;
  const CLSID class_id_;

 private:
  // clock_ is referenced only when clock_referenced_ (not ourselves).
  IReferenceClock* clock_ GUARDED_BY(interface_lock_) = nullptr;
  bool clock_referenced_ GUARDED_BY(interface_lock_) = false;

  vg::Mutex graph_lock_;  // innermost; held only to read or write the three fields below
  IFilterGraph* graph_ GUARDED_BY(graph_lock_) = nullptr;    // not referenced (the graph owns us)
  IMediaEventSink* sink_ GUARDED_BY(graph_lock_) = nullptr;  // not referenced; belongs to graph_
  WString filter_name_ GUARDED_BY(graph_lock_);
};
