// TFilterGraph: the filter-graph component. It owns one filter graph manager while active, offers the
// manager's interfaces through its own QueryInterface, lists the active graph in the Running Object
// Table for graph inspection tools, and hands the graph's events to an OnDSEvent handler.
//
// Ownership: the component belongs to its owner (constructed and destroyed like any C++ object);
// its IUnknown reference count is nominal, as for a component, and references taken through it do
// not keep it alive. While active it holds one reference to the graph manager and, through its
// event thread, another that the thread drops when it ends. The Running Object Table entry keeps the
// manager alive until it is revoked at deactivation.
//
// Threads:
// - The owner's thread calls every method, one call at a time (construction, Active, GraphEdit,
//   QueryInterface, RenderFile, Stop, ClearGraph, SetOnDSEvent, destruction). COM must be initialised
//   in the thread that activates the component.
// - OnDSEvent is called on the component's own event thread, started at activation, which waits on
//   the graph's event handle and on a stop event. The handler may call the component and the graph
//   (deactivating or destroying the component from inside the handler is safe: the thread then ends
//   after the handler returns, touching nothing of the component). No lock of the component is held
//   while the handler runs.
// - Deactivation (Active false, destruction) signals the stop event, which the event thread waits
//   on, and waits for the thread to end, unless it is the event thread itself.
//
// Errors: every method reports through its HRESULT; nothing is thrown.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "com_ptr.h"
#include "dshow.h"

class TFilterGraph : public IUnknown {
 public:
  // (Sender, Event, Param1, Param2): the graph event's code and parameters as 32-bit signed values.
  using TDSEventHandler = std::function<void(TFilterGraph* sender, LONG event, LONG param1, LONG param2)>;

  // An inactive component with GraphEdit off.
  TFilterGraph();
  virtual ~TFilterGraph();
  TFilterGraph(const TFilterGraph&) = delete;
  TFilterGraph& operator=(const TFilterGraph&) = delete;

  // IUnknown, answering the component's own IUnknown first and then, while active, whatever the
  // graph manager answers (IFilterGraph2, IMediaControl, IMediaSeeking...). E_NOINTERFACE otherwise.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  bool Active() const { return static_cast<bool>(graph_); }
  // true: creates the graph manager (CoCreateInstance of CLSID_FilterGraph for IFilterGraph2), lists
  // it in the Running Object Table when GraphEdit is on, and starts delivering events. Its error when
  // the manager cannot be made or gives no event interface; the component then stays inactive.
  // E_FAIL when the event thread cannot be started (E_OUTOFMEMORY when memory runs out).
  // false: revokes the table entry, stops the event thread and releases the manager. S_OK when the
  // component is already in the state asked for.
  HRESULT SetActive(bool active);

  bool GraphEdit() const { return graph_edit_; }
  // Takes effect at once while active (the entry is added or revoked), else at the next activation.
  HRESULT SetGraphEdit(bool graph_edit);

  // The handler for graph events; empty drops them. Takes effect for the next event delivered.
  void SetOnDSEvent(TDSEventHandler handler);

  // IGraphBuilder::RenderFile(file, NULL): its result, success codes such as VFW_S_PARTIAL_RENDER
  // included. VFW_E_WRONG_STATE while inactive.
  HRESULT RenderFile(LPCWSTR file_name);
  // IMediaControl::Stop. VFW_E_WRONG_STATE while inactive.
  HRESULT Stop();
  // Stops the graph, disconnects every pin of every filter and removes every filter. The first
  // error met (after trying the rest); VFW_E_WRONG_STATE while inactive.
  HRESULT ClearGraph();

 private:
  struct EventPump;

  HRESULT AddToRunningObjectTable();
  void RemoveFromRunningObjectTable();
  HRESULT StartEvents();
  void StopEvents();
  static void PumpEvents(std::shared_ptr<EventPump> pump);

  bool graph_edit_ = false;
  ComPtr<IFilterGraph2> graph_;     // the manager, while active
  DWORD rot_cookie_ = 0;            // the Running Object Table entry, 0 when none
  std::shared_ptr<EventPump> pump_;  // shared with the event thread
  std::thread event_thread_;
};
