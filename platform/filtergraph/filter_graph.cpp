#include "filter_graph.h"

#include <cstdio>
#include <string>
#include <vector>

#include "call_guard.h"
#include "thread_annotations.h"

// What the component shares with its event thread. The thread owns a reference to it, so that it may
// outlive the component when the handler deactivates or destroys the component.
struct TFilterGraph::EventPump {
  ComPtr<IMediaEvent> events;
  HANDLE stop = nullptr;  // set by StopEvents; waited on by the event thread; closed by the last owner
  TFilterGraph* sender = nullptr;

  vg::Mutex mutex;
  TDSEventHandler handler GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;

  ~EventPump() {
    if (stop) CloseHandle(stop);
  }
};

TFilterGraph::TFilterGraph() : pump_(std::make_shared<EventPump>()) {}

TFilterGraph::~TFilterGraph() { SetActive(false); }

HRESULT TFilterGraph::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  if (graph_) return graph_->QueryInterface(riid, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT TFilterGraph::SetActive(bool active) {
  if (active == Active()) return S_OK;
  if (!active) {
    StopEvents();
    RemoveFromRunningObjectTable();
    graph_.Reset();
    return S_OK;
  }
  const HRESULT created =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph_.PutVoid());
  if (FAILED(created) || !graph_) {
    graph_.Reset();
    return FAILED(created) ? created : E_NOINTERFACE;
  }
  const HRESULT started = StartEvents();
  if (FAILED(started)) {
    graph_.Reset();
    return started;
  }
  // Being listed is a convenience for inspection tools: the graph works without the entry.
  if (graph_edit_) AddToRunningObjectTable();
  return S_OK;
}

HRESULT TFilterGraph::SetGraphEdit(bool graph_edit) {
  graph_edit_ = graph_edit;
  if (!Active()) return S_OK;
  if (!graph_edit) {
    RemoveFromRunningObjectTable();
    return S_OK;
  }
  return rot_cookie_ ? S_OK : AddToRunningObjectTable();
}

void TFilterGraph::SetOnDSEvent(TDSEventHandler handler) {
  vg::MutexLock lock(pump_->mutex);
  pump_->handler = std::move(handler);
}

// ---- Running Object Table -------------------------------------------------------------------------

HRESULT TFilterGraph::AddToRunningObjectTable() {
  ComPtr<IUnknown> identity = graph_.As<IUnknown>();
  char item[64];
  std::snprintf(item, sizeof item, "FilterGraph %p pid %x", static_cast<void*>(identity.get()),
                static_cast<unsigned>(GetCurrentProcessId()));
  const WString item16(item, item + std::char_traits<char>::length(item));

  ComPtr<IRunningObjectTable> table;
  HRESULT hr = GetRunningObjectTable(0, table.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IMoniker> moniker;
  hr = CreateItemMoniker(WTEXT("!"), item16.c_str(), moniker.Put());
  if (FAILED(hr)) return hr;
  return table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, identity.get(), moniker.get(), &rot_cookie_);
}

void TFilterGraph::RemoveFromRunningObjectTable() {
  if (rot_cookie_ == 0) return;
  ComPtr<IRunningObjectTable> table;
  if (SUCCEEDED(GetRunningObjectTable(0, table.Put()))) table->Revoke(rot_cookie_);
  rot_cookie_ = 0;
}

// ---- Events ---------------------------------------------------------------------------------------

HRESULT TFilterGraph::StartEvents() {
  ComPtr<IMediaEvent> events = graph_.As<IMediaEvent>();
  if (!events) return E_NOINTERFACE;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) return E_OUTOFMEMORY;
  {
    vg::MutexLock lock(pump_->mutex);
    pump_->events = std::move(events);
    pump_->stop = stop;
    pump_->sender = this;
    pump_->stopping = false;
  }
  // A thread that cannot start (std::system_error) fails the activation; the pump is left as it was.
  const HRESULT started = GuardHResult([&] {
    event_thread_ = std::thread(&TFilterGraph::PumpEvents, pump_);
    return S_OK;
  });
  if (FAILED(started)) {
    vg::MutexLock lock(pump_->mutex);
    pump_->events.Reset();
    CloseHandle(pump_->stop);
    pump_->stop = nullptr;
  }
  return started;
}

// Ends the event thread. From inside the handler (on the event thread itself) the thread cannot be
// waited for: it is let go with its own share of the pump and a fresh pump serves the component.
void TFilterGraph::StopEvents() {
  if (!event_thread_.joinable()) return;
  {
    vg::MutexLock lock(pump_->mutex);
    pump_->stopping = true;
  }
  SetEvent(pump_->stop);
  if (event_thread_.get_id() == std::this_thread::get_id()) {
    event_thread_.detach();
    TDSEventHandler handler;
    {
      vg::MutexLock lock(pump_->mutex);
      handler = pump_->handler;
    }
    pump_ = std::make_shared<EventPump>();
    vg::MutexLock lock(pump_->mutex);
    pump_->handler = std::move(handler);
    return;
  }
  event_thread_.join();
  vg::MutexLock lock(pump_->mutex);
  pump_->events.Reset();
  CloseHandle(pump_->stop);
  pump_->stop = nullptr;
}

void TFilterGraph::PumpEvents(std::shared_ptr<EventPump> pump) {
  OAEVENT queued{};
  if (FAILED(pump->events->GetEventHandle(&queued))) return;
  const HANDLE waits[] = {pump->stop, reinterpret_cast<HANDLE>(queued)};
  for (;;) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (pump->events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      TDSEventHandler handler;
      TFilterGraph* sender;
      {
        vg::MutexLock lock(pump->mutex);
        if (pump->stopping) break;
        handler = pump->handler;
        sender = pump->sender;
      }
      if (handler) handler(sender, code, static_cast<LONG>(param1), static_cast<LONG>(param2));
      pump->events->FreeEventParams(code, param1, param2);
    }
    vg::MutexLock lock(pump->mutex);
    if (pump->stopping) break;
  }
  // A pump let go from inside the handler ends here; it still holds the manager, released with it.
  vg::MutexLock lock(pump->mutex);
  pump->events.Reset();
}

// ---- Graph operations -----------------------------------------------------------------------------

HRESULT TFilterGraph::RenderFile(LPCWSTR file_name) {
  if (!graph_) return VFW_E_WRONG_STATE;
  return graph_->RenderFile(file_name, nullptr);
}

HRESULT TFilterGraph::Stop() {
  if (!graph_) return VFW_E_WRONG_STATE;
  ComPtr<IMediaControl> control = graph_.As<IMediaControl>();
  if (!control) return E_NOINTERFACE;
  return control->Stop();
}

HRESULT TFilterGraph::ClearGraph() {
  if (!graph_) return VFW_E_WRONG_STATE;
  HRESULT result = Stop();
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> enumerator;
  HRESULT hr = graph_->EnumFilters(enumerator.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> filter;
  while (enumerator->Next(1, filter.Put(), nullptr) == S_OK) filters.push_back(filter);

  auto keep_first_error = [&](HRESULT step) {
    if (FAILED(step) && SUCCEEDED(result)) result = step;
  };
  for (const ComPtr<IBaseFilter>& each : filters) {
    ComPtr<IEnumPins> pins;
    if (FAILED(each->EnumPins(pins.Put())) || !pins) continue;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
      ComPtr<IPin> peer;
      if (pin->ConnectedTo(peer.Put()) != S_OK) continue;
      keep_first_error(graph_->Disconnect(pin.get()));
      keep_first_error(graph_->Disconnect(peer.get()));
    }
  }
  for (const ComPtr<IBaseFilter>& each : filters) keep_first_error(graph_->RemoveFilter(each.get()));
  return SUCCEEDED(result) ? S_OK : result;
}
