// GraphEvents: the graph's queue of events for the application, and the graph's own handling of the
// renderers' completion events.
//
// Owns the queued events and the manual-reset event HANDLE that is set while the queue holds any
// (closed on destruction). Holds the renderers it waits for only by address, to tell them apart;
// it never calls them.
//
// Threads: every method may be called from any thread. Filters post from their streaming threads
// (Post); the application reads from its own (Next, WaitForCompletion); the graph manager's control
// calls arm and disarm completion (ExpectCompletion, ClearCompletion).
// Wake-ups: Post and ClearCompletion notify `changed_`; Next and WaitForCompletion wait on it. The
// event HANDLE is set by Post and reset by Next when it takes the last event; the application (or a
// thread of its own) waits on the HANDLE.
#pragma once

#include <condition_variable>
#include <deque>
#include <set>

#include "dshow.h"
#include "thread_annotations.h"

namespace dshow::graph {

inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class GraphEvents {
 public:
  GraphEvents();
  ~GraphEvents();
  GraphEvents(const GraphEvents&) = delete;
  GraphEvents& operator=(const GraphEvents&) = delete;

  HANDLE handle() const { return handle_; }

  // A filter's event. EC_COMPLETE, unless its default handling is cancelled, counts the sender (param2,
  // the renderer) off the renderers awaited, and the graph's own EC_COMPLETE is queued once every one
  // of them has sent its own; completions from filters not awaited are dropped. Other events are
  // queued as they are.
  void Post(LONG code, LONG_PTR param1, LONG_PTR param2);

  // Awaits one EC_COMPLETE from each of `renderers` (forgetting completions seen so far). An empty
  // set awaits nothing, so no completion is ever queued.
  void ExpectCompletion(std::set<LONG_PTR> renderers);
  // Forgets the renderers awaited and the completion seen (the graph stopped).
  void ClearCompletion();

  // The oldest queued event; E_ABORT when none arrives within `milliseconds` (INFINITE waits).
  HRESULT Next(LONG* code, LONG_PTR* param1, LONG_PTR* param2, DWORD milliseconds);
  // Waits until the graph has queued EC_COMPLETE, EC_ERRORABORT or EC_USERABORT since the last
  // ExpectCompletion; *code receives it. E_ABORT (and *code 0) on timeout.
  HRESULT WaitForCompletion(DWORD milliseconds, LONG* code);

  HRESULT CancelDefaultHandling(LONG code);
  HRESULT RestoreDefaultHandling(LONG code);
  void SetNotifyFlags(LONG flags);
  LONG NotifyFlags();

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  void QueueLocked(const Event& event) REQUIRES(mutex_);
  bool CountCompletionLocked(LONG_PTR sender) REQUIRES(mutex_);

  const HANDLE handle_;

  vg::Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Event> queue_ GUARDED_BY(mutex_);
  std::set<LONG_PTR> awaited_ GUARDED_BY(mutex_);    // renderers that have not sent EC_COMPLETE yet
  bool completion_armed_ GUARDED_BY(mutex_) = false;  // awaited_ was set and the graph's EC_COMPLETE not queued yet
  LONG completion_code_ GUARDED_BY(mutex_) = 0;       // the ending event queued since the last ExpectCompletion, or 0
  bool complete_default_ GUARDED_BY(mutex_) = true;   // EC_COMPLETE counted by the graph, not passed through
  LONG notify_flags_ GUARDED_BY(mutex_) = 0;
};

}  // namespace dshow::graph
