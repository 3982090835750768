// FilterGraphManager: the filter graph manager of libdshow, made by CoCreateInstance(CLSID_FilterGraph).
// It keeps the filters of one graph under unique names, builds the graph (directly, or through the
// intelligent connection of GraphBuilder), moves every filter through Stopped, Paused and Running
// on one reference clock, seeks through the renderers, and queues the events of the graph for the
// application.
//
// The methods are defined in one file per concern: filter_graph_manager.cpp (life, the filter list,
// direct connections, the event face, registration), filter_graph_manager_building.cpp (rendering
// and intelligent connection through GraphBuilder), filter_graph_manager_state.cpp (clock choice and
// the state changes) and filter_graph_manager_seeking.cpp (IMediaSeeking through the renderers).
//
// Ownership: holds a reference to each filter in the graph (the filters hold the graph only by
// address, as JoinFilterGraph hands it to them) and to the graph's reference clock. Owns the event
// queue. Its lifetime follows its reference count; on destruction it stops the filters and lets
// them go.
//
// Threads:
// - Building (AddFilter, RemoveFilter, ConnectDirect, Connect, Render, RenderFile, Disconnect,
//   Reconnect) is expected from one thread at a time, normally while stopped; each call takes
//   `state_mutex_` only to read or change the filter list and calls the filters with no lock held.
// - Control (Run, Pause, Stop, SetPositions, SetRate, SetSyncSource, StopWhenReady) may come from any
//   thread; `control_mutex_` makes one control call wait for another. It is held while the graph
//   calls the filters' state and seeking methods: filters must not call the graph's control methods
//   from inside those calls, nor wait there for a thread that does. Streaming threads never need it.
// - GetState calls the filters with no lock held, so that a renderer waiting to cue never holds up a
//   Stop from another thread.
// - Run never waits for the renderers to cue. When some renderer has not cued (after Pause from
//   Stopped, or after a seek), Run answers S_FALSE at once and the graph counts as running while its
//   filters stay paused; the cue worker (`cue_worker_`, started with the first such Run) waits for
//   the cue, up to kCueWaitMs, and then starts stream time and runs the filters under
//   `control_mutex_`. A Pause, Stop or seek meanwhile withdraws that run. Until it starts, stream
//   time stands still, so the position reports where the graph will start.
// - Reading (EnumFilters, FindFilterByName, GetCurrentPosition, GetDuration, GetEvent and the other
//   queries) may come from any thread, also from inside a call the graph makes to a filter.
// - IMediaEventSink::Notify may come from any thread, streaming threads included; it only queues.
//
// Errors: nothing thrown leaves a method. A filter's state change, stop or seek that throws counts as
// E_OUTOFMEMORY (failed allocation) or E_FAIL (anything else), as does a failure while building.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "dshow.h"
#include "graph_events.h"
#include "media_time_seeking.h"
#include "thread_annotations.h"

namespace dshow::graph {

class FilterGraphManager final : public IFilterGraph2,
                                 public IMediaControl,
                                 public MediaTimeSeeking,
                                 public IMediaFilter,
                                 public IMediaEventEx,
                                 public IMediaEventSink {
 public:
  FilterGraphManager();

  // For the class registration: makes a manager and hands out `riid`. No aggregation.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

  // IUnknown. The identity is the IFilterGraph2 face.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IFilterGraph. AddFilter keeps names unique: a taken name gets " 0001", " 0002"... appended and
  // the result is VFW_S_DUPLICATE_NAME. A null name becomes "Filter". E_INVALIDARG for a filter
  // already in the graph. A filter that refuses JoinFilterGraph is not added (its error).
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  // Disconnects the filter's pins (both ends), stops it when the graph is not stopped, and lets it
  // go. VFW_E_NOT_FOUND when it is not in the graph.
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  // The filters in the order they were added.
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;  // VFW_E_NOT_FOUND
  // Both pins' filters must be in the graph (VFW_E_NOT_IN_GRAPH), the graph stopped
  // (VFW_E_NOT_STOPPED), the pins of the right directions (VFW_E_INVALID_DIRECTION).
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;

  // IGraphBuilder (intelligent connection: GraphBuilder).
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT Render(IPin* output) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR file) override;  // E_NOTIMPL: the graph keeps no log
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;

  // IFilterGraph2.
  HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filter_name,
                                    IBaseFilter** filter) override;  // E_NOTIMPL: no device monikers here
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override;
  // Flags 0 or AM_RENDEREX_RENDERTOEXISTINGRENDERERS (the graph never adds renderers of its own).
  HRESULT RenderEx(IPin* output, DWORD flags, DWORD* context) override;

  // IMediaControl and IMediaFilter. State changes reach the filters downstream first. Pause from
  // Stopped chooses the clock when none is set; it answers S_FALSE while some renderer has not cued.
  // Run from Stopped pauses first. While some renderer has not cued, Run answers S_FALSE and the
  // filters run once they have cued (or after kCueWaitMs): see the thread notes above. Stop leaves
  // the position at the start of the current segment.
  // A filter failing a change stops the graph again and its error is returned.
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  // Waits up to the timeout for every filter to finish its change: VFW_S_STATE_INTERMEDIATE while
  // some renderer has not cued, VFW_S_CANT_CUE when a filter says so.
  HRESULT GetState(LONG milliseconds_timeout, OAFilterState* state) override;
  HRESULT StopWhenReady() override;
  HRESULT GetClassID(CLSID* class_id) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds_timeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaSeeking, in reference time only. Positions go to the renderers, which pass them upstream.
  // The current position is the segment start plus stream time, never past the stop position.
  // SetPositions while running pauses, seeks, restarts stream time at zero and runs again once the
  // renderers have cued the target. While the graph is not stopped, GetCurrentPosition takes the
  // stop position noted when the graph left Stopped or was last sought instead of asking the
  // renderers: a renderer holds its filter lock while it renders a sample, and a position read
  // must not wait for a picture being drawn.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // IMediaEvent(Ex). The graph's own EC_COMPLETE comes once every renderer has sent its own.
  HRESULT GetEventHandle(HANDLE* event) override;
  HRESULT GetEvent(LONG* event_code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds_timeout) override;
  // VFW_E_WRONG_STATE unless running; E_ABORT on timeout.
  HRESULT WaitForCompletion(LONG milliseconds_timeout, LONG* event_code) override;
  HRESULT CancelDefaultHandling(LONG event_code) override;
  HRESULT RestoreDefaultHandling(LONG event_code) override;
  HRESULT FreeEventParams(LONG event_code, LONG_PTR param1, LONG_PTR param2) override;
  // Only window 0 (no notification window): this platform has no window messages.
  HRESULT SetNotifyWindow(LONG_PTR window, LONG message, LONG_PTR instance_data) override;
  HRESULT SetNotifyFlags(LONG no_notify_flags) override;
  HRESULT GetNotifyFlags(LONG* no_notify_flags) override;

  // IMediaEventSink.
  HRESULT Notify(LONG event_code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  HRESULT AddFilterUnguarded(IBaseFilter* filter, LPCWSTR name);
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  ~FilterGraphManager();

  // Snapshots of the filter list, taken under state_mutex_ and used with no lock held.
  std::vector<ComPtr<IBaseFilter>> Filters();
  std::vector<ComPtr<IBaseFilter>> FiltersDownstreamFirst();
  std::vector<ComPtr<IBaseFilter>> Renderers();
  // Arms the graph's EC_COMPLETE: one completion from each renderer now in the graph.
  void ExpectRenderersToComplete();
  bool InGraph(IPin* pin);

  std::u16string UniqueNameLocked(std::u16string wanted) const REQUIRES(state_mutex_);
  const Entry* FindLocked(IBaseFilter* filter) const REQUIRES(state_mutex_);
  void DisconnectAll(IBaseFilter* filter);

  // State changes; control_mutex_ held by the caller.
  HRESULT PauseControlled() REQUIRES(control_mutex_);
  HRESULT RunControlled(std::optional<REFERENCE_TIME> start) REQUIRES(control_mutex_);
  // Starts stream time and runs every filter.
  HRESULT RunFiltersControlled(std::optional<REFERENCE_TIME> start) REQUIRES(control_mutex_);
  // The graph counts as running; the cue worker runs the filters once they have cued.
  void RunWhenCuedControlled() REQUIRES(control_mutex_);
  // Withdraws a run that waits for the cue; true when one did.
  bool WithdrawPendingRunLocked() REQUIRES(state_mutex_);
  // The cue worker's loop, and its wait for the cue of run request `request`.
  void CueWorker();
  void AwaitCueOf(uint64_t request);
  bool IsRunPendingLocked(uint64_t request) const REQUIRES(state_mutex_);
  void StopCueWorker();
  HRESULT StopControlled() REQUIRES(control_mutex_);
  void ChooseClockControlled() REQUIRES(control_mutex_);
  void DistributeClock(IReferenceClock* clock);
  // Calls `change` on every filter, downstream first; the first failure stops the graph and is
  // returned, else S_FALSE when any filter answered S_FALSE.
  HRESULT ChangeEveryFilter(const std::function<HRESULT(IBaseFilter*)>& change) REQUIRES(control_mutex_);
  REFERENCE_TIME ClockNow();
  HRESULT SeekRenderers(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags);
  // Asks the renderers for their stop position and keeps it for GetCurrentPosition.
  void NoteStopPositionControlled() REQUIRES(control_mutex_);
  HRESULT WaitForFilters(DWORD milliseconds, FILTER_STATE* state);

  std::atomic<ULONG> references_{1};
  std::atomic<bool> aborted_{false};  // Abort called during the current building call
  GraphEvents events_;

  vg::Mutex control_mutex_;  // serialises control calls; see the thread notes above

  mutable vg::Mutex state_mutex_;
  // Guarded by state_mutex_:
  std::vector<Entry> filters_ GUARDED_BY(state_mutex_);  // in order of addition
  FILTER_STATE state_ GUARDED_BY(state_mutex_) = State_Stopped;
  ComPtr<IReferenceClock> clock_ GUARDED_BY(state_mutex_);
  // Set by SetSyncSource or the choice at the first Pause.
  bool clock_chosen_ GUARDED_BY(state_mutex_) = false;
  // Clock time of stream time zero while running.
  REFERENCE_TIME start_time_ GUARDED_BY(state_mutex_) = 0;
  // Stream time when last paused; also the floor while running.
  REFERENCE_TIME paused_at_ GUARDED_BY(state_mutex_) = 0;
  // Media time at which the current segment began.
  REFERENCE_TIME segment_start_ GUARDED_BY(state_mutex_) = 0;
  double rate_ GUARDED_BY(state_mutex_) = 1.0;
  // The renderers' stop position as noted by NoteStopPositionControlled; none when they had none.
  std::optional<LONGLONG> noted_stop_ GUARDED_BY(state_mutex_);
  // A Run that waits for the renderers to cue: state_ is Running, the filters are paused and stream
  // time stands at paused_at_. run_request_ numbers the runs asked for; the cue worker acts only
  // on the latest, and only while it is still pending.
  bool run_pending_ GUARDED_BY(state_mutex_) = false;
  uint64_t run_request_ GUARDED_BY(state_mutex_) = 0;
  bool closing_ GUARDED_BY(state_mutex_) = false;
  // Signalled (under state_mutex_) by RunWhenCuedControlled and the destructor; the cue worker waits.
  std::condition_variable_any run_asked_;
  std::thread cue_worker_;  // started by the first RunWhenCuedControlled; joined by the destructor
};

}  // namespace dshow::graph
