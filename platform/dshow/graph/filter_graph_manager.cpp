/*
 * Keeps the named filter list of one graph, joins filters to it and takes them out, wires their
 * pins, and passes events from filters to the application. AddFilter and RemoveFilter change the
 * list under `state_mutex_` but join, stop and disconnect filters after letting it go, so a filter
 * can query the graph from inside those calls. Filters and InGraph take that mutex themselves,
 * while the helpers named Locked need it held already. Events enter `events_` through Notify and
 * leave it through GetEvent and WaitForCompletion.
 */
#include "filter_graph_manager.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "call_guard.h"
#include "com_enumerator.h"
#include "class_registration.h"
#include "pin_utils.h"
#include "wait_timeout.h"

namespace dshow::graph {
namespace {

// Whether a filter of `entries` already has `name`.
template <class Entries>
bool NameTaken(const Entries& entries, const std::u16string& name) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.name == name; });
}

std::u16string Truncated(std::u16string name, size_t length) {
  if (name.size() > length) name.resize(length);
  return name;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

// ---- Life -----------------------------------------------------------------------------------------

FilterGraphManager::FilterGraphManager() = default;

// The cue worker ends first, since it could otherwise start filters that are being stopped here.
// Filters may outlive the graph through references held elsewhere, so each is disconnected and
// told to forget the graph's address.
FilterGraphManager::~FilterGraphManager() {
  StopCueWorker();
  StopControlled();
  for (const ComPtr<IBaseFilter>& filter : Filters()) {
    DisconnectAll(filter.get());
    filter->JoinFilterGraph(nullptr, nullptr);
  }
}

HRESULT FilterGraphManager::Create(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* manager = new FilterGraphManager();
  // The new manager starts with one reference. If QueryInterface succeeds it adds the caller's,
  // and Release leaves just that one; if it fails, Release takes the count to zero and destroys
  // the manager.
  const HRESULT hr = manager->QueryInterface(riid, object);
  manager->Release();
  return hr;
}

// Each interface base has its own address within the object, so the pointer must be cast to the
// matching face before it is stored as `void*`. IPersist is answered through IMediaFilter, which
// derives from it.
HRESULT FilterGraphManager::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
    *object = static_cast<IFilterGraph2*>(this);
  else if (riid == IID_IMediaControl)
    *object = static_cast<IMediaControl*>(this);
  else if (riid == IID_IMediaSeeking)
    *object = static_cast<IMediaSeeking*>(this);
  else if (riid == IID_IMediaFilter || riid == IID_IPersist)
    *object = static_cast<IMediaFilter*>(this);
  else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
    *object = static_cast<IMediaEventEx*>(this);
  else if (riid == IID_IMediaEventSink)
    *object = static_cast<IMediaEventSink*>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FilterGraphManager::AddRef() { return ++references_; }

ULONG FilterGraphManager::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    // Filters called while the graph shuts down may take and drop references of their own; the
    // count stays above zero meanwhile, so that they cannot start a second destruction.
    references_ = 1;
    delete this;
  }
  return left;
}

// ---- Filter list ----------------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraphManager::Filters() {
  vg::MutexLock lock(state_mutex_);
  std::vector<ComPtr<IBaseFilter>> filters;
  for (const Entry& entry : filters_) filters.push_back(entry.filter);
  return filters;
}

std::vector<ComPtr<IBaseFilter>> FilterGraphManager::FiltersDownstreamFirst() { return OrderDownstreamFirst(Filters()); }

std::vector<ComPtr<IBaseFilter>> FilterGraphManager::Renderers() {
  std::vector<ComPtr<IBaseFilter>> renderers = Filters();
  std::erase_if(renderers, [](const ComPtr<IBaseFilter>& filter) { return !IsRenderer(filter.get()); });
  return renderers;
}

// Events name their sender by address, so the renderers are awaited by theirs.
void FilterGraphManager::ExpectRenderersToComplete() {
  std::set<LONG_PTR> renderers;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) renderers.insert(reinterpret_cast<LONG_PTR>(renderer.get()));
  events_.ExpectCompletion(std::move(renderers));
}

// The result points into `filters_`, so it is valid only while the lock is held and until the list
// next changes.
const FilterGraphManager::Entry* FilterGraphManager::FindLocked(IBaseFilter* filter) const {
  for (const Entry& entry : filters_)
    if (entry.filter.get() == filter) return &entry;
  return nullptr;
}

bool FilterGraphManager::InGraph(IPin* pin) {
  ComPtr<IBaseFilter> owner = OwnerOf(pin);
  vg::MutexLock lock(state_mutex_);
  return owner && FindLocked(owner.get());
}

// Names stay within MAX_FILTER_NAME - 1 characters, which leaves room for a terminating null. The
// base is cut to make room for the suffix, not the other way round: with a limit of 127, " 0001"
// takes 5, so at most 122 characters of the wanted name remain. The loop counts up until a
// candidate is free.
std::u16string FilterGraphManager::UniqueNameLocked(std::u16string wanted) const {
  wanted = Truncated(std::move(wanted), MAX_FILTER_NAME - 1);
  if (!NameTaken(filters_, wanted)) return wanted;
  for (int suffix = 1;; ++suffix) {
    char digits[16];
    std::snprintf(digits, sizeof digits, " %04d", suffix);
    const std::u16string tail = Ascii(digits);
    std::u16string candidate = Truncated(wanted, MAX_FILTER_NAME - 1 - tail.size()) + tail;
    if (!NameTaken(filters_, candidate)) return candidate;
  }
}

HRESULT FilterGraphManager::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  return GuardHResult([&] { return AddFilterUnguarded(filter, name); });
}

HRESULT FilterGraphManager::AddFilterUnguarded(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  const std::u16string wanted = name && *name ? std::u16string(name) : u"Filter";
  std::u16string unique;
  ComPtr<IReferenceClock> clock;
  {
    vg::MutexLock lock(state_mutex_);
    if (FindLocked(filter)) return E_INVALIDARG;
    unique = UniqueNameLocked(wanted);
    // The entry goes in before the filter is told, so its name is reserved and the filter can
    // already be found in the graph while it joins. A refusal below takes the entry out again.
    filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
    // Read under the same lock as the insertion: a clock set later finds the filter in the list,
    // and one set earlier is passed on below.
    clock = clock_;
  }
  const HRESULT joined = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(joined)) {
    vg::MutexLock lock(state_mutex_);
    std::erase_if(filters_, [&](const Entry& e) { return e.filter.get() == filter; });
    return joined;
  }
  if (clock) filter->SetSyncSource(clock.get());
  return unique == wanted ? S_OK : VFW_S_DUPLICATE_NAME;
}

void FilterGraphManager::DisconnectAll(IBaseFilter* filter) {
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    // Unconnected pins have no peer and are skipped. Both ends are disconnected because each pin
    // keeps its own side of the connection.
    if (ComPtr<IPin> peer = PeerOf(pin.get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

HRESULT FilterGraphManager::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  ComPtr<IBaseFilter> removed;
  bool stopped = false;
  bool was_clock = false;
  {
    vg::MutexLock lock(state_mutex_);
    const Entry* entry = FindLocked(filter);
    if (!entry) return VFW_E_NOT_FOUND;
    // This reference keeps the filter alive for the calls made after its entry is erased.
    removed = entry->filter;
    stopped = state_ == State_Stopped;
    ComPtr<IReferenceClock> its_clock = removed.As<IReferenceClock>();
    // The filter may itself supply the graph's clock. The graph then drops that clock and clears
    // `clock_chosen_`, so that a later choice is not held to a clock that has left.
    was_clock = its_clock && its_clock == clock_;
    if (was_clock) {
      clock_.Reset();
      clock_chosen_ = false;
    }
    std::erase_if(filters_, [&](const Entry& e) { return e.filter.get() == filter; });
  }
  if (!stopped) removed->Stop();
  DisconnectAll(removed.get());
  // The removed filter is no longer in the list, so it gets its own SetSyncSource call below.
  if (was_clock) DistributeClock(nullptr);
  removed->SetSyncSource(nullptr);
  removed->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT FilterGraphManager::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  *filters = nullptr;
  return GuardHResult([&] {
    using FilterEnumerator = ComEnumerator<IEnumFilters, ComListSource<IBaseFilter, E_POINTER>>;
    *filters = new FilterEnumerator({std::make_shared<const std::vector<ComPtr<IBaseFilter>>>(Filters())});
    return S_OK;
  });
}

HRESULT FilterGraphManager::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  // The reference for the caller is taken with the lock still held, so that a RemoveFilter on
  // another thread cannot let the filter go in between.
  vg::MutexLock lock(state_mutex_);
  for (const Entry& entry : filters_) {
    if (entry.name != name) continue;
    *filter = entry.filter.get();
    (*filter)->AddRef();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

// ---- Connections ----------------------------------------------------------------------------------

HRESULT FilterGraphManager::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return E_POINTER;
  if (!InGraph(output) || !InGraph(input)) return VFW_E_NOT_IN_GRAPH;
  {
    vg::MutexLock lock(state_mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  if (!HasDirection(output, PINDIR_OUTPUT) || !HasDirection(input, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  return output->Connect(input, type);
}

HRESULT FilterGraphManager::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

HRESULT FilterGraphManager::Reconnect(IPin* pin) { return ReconnectEx(pin, nullptr); }

// Accepts either end of a connection and works out which is the output. `peer` holds a reference
// to the other pin, so it outlives the disconnection. The state is checked before anything is
// undone, so a graph that is not stopped keeps its connection; ConnectDirect then checks it again
// along with membership and directions.
HRESULT FilterGraphManager::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) {
  if (!pin) return E_POINTER;
  ComPtr<IPin> peer = PeerOf(pin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  IPin* output = HasDirection(pin, PINDIR_OUTPUT) ? pin : peer.get();
  IPin* input = output == pin ? peer.get() : pin;
  {
    vg::MutexLock lock(state_mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  output->Disconnect();
  input->Disconnect();
  return ConnectDirect(output, input, type);
}

// ---- Events ---------------------------------------------------------------------------------------

HRESULT FilterGraphManager::GetEventHandle(HANDLE* event) {
  if (!event) return E_POINTER;
  *event = events_.handle();
  return S_OK;
}

HRESULT FilterGraphManager::GetEvent(LONG* event_code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds_timeout) {
  return events_.Next(event_code, param1, param2, ToWaitMs(milliseconds_timeout));
}

HRESULT FilterGraphManager::WaitForCompletion(LONG milliseconds_timeout, LONG* event_code) {
  if (!event_code) return E_POINTER;
  {
    // The lock covers the state check alone; holding it during the wait would block the state
    // changes and list reads of other threads.
    vg::MutexLock lock(state_mutex_);
    if (state_ != State_Running) {
      *event_code = 0;
      return VFW_E_WRONG_STATE;
    }
  }
  return events_.WaitForCompletion(ToWaitMs(milliseconds_timeout), event_code);
}

HRESULT FilterGraphManager::CancelDefaultHandling(LONG event_code) { return events_.CancelDefaultHandling(event_code); }

HRESULT FilterGraphManager::RestoreDefaultHandling(LONG event_code) { return events_.RestoreDefaultHandling(event_code); }

// No event of this graph carries anything that needs freeing.
HRESULT FilterGraphManager::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

// Window 0 means that no notification window is wanted, which already holds, so it succeeds.
HRESULT FilterGraphManager::SetNotifyWindow(LONG_PTR window, LONG, LONG_PTR) { return window == 0 ? S_OK : E_NOTIMPL; }

HRESULT FilterGraphManager::SetNotifyFlags(LONG no_notify_flags) {
  // AM_MEDIAEVENT_NONOTIFY is the one flag accepted; any other bit is refused before the current
  // flags are touched.
  if (no_notify_flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  events_.SetNotifyFlags(no_notify_flags);
  return S_OK;
}

HRESULT FilterGraphManager::GetNotifyFlags(LONG* no_notify_flags) {
  if (!no_notify_flags) return E_POINTER;
  *no_notify_flags = events_.NotifyFlags();
  return S_OK;
}

HRESULT FilterGraphManager::Notify(LONG event_code, LONG_PTR param1, LONG_PTR param2) {
  events_.Post(event_code, param1, param2);
  return S_OK;
}

// ---- Registration ---------------------------------------------------------------------------------

namespace {

// The constructor of this static object runs while the library loads, which makes the class known
// before an application asks for it.
struct Registrar {
  Registrar() { RegisterComClass(CLSID_FilterGraph, &FilterGraphManager::Create); }
} registrar;

}  // namespace

}  // namespace dshow::graph
