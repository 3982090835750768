/*
 * Implements the control side of a filter: state changes are passed on to the connected pins,
 * which the derived class supplies through GetPinCount and GetPin. Stop, Pause and Run walk those
 * pins under the interface lock and set state_ after the walk, so a pin called meanwhile still
 * sees the old state. Graph, event sink and name sit under a separate lock. The sink and the
 * clock's time are asked through a local reference once the lock is dropped, so neither call can
 * block on a lock held here.
 */
#include "tbc_base_filter.h"

#include <algorithm>
#include <cstring>

#include "call_guard.h"
#include "tbc_base_pin.h"
#include "tbc_class_factory.h"
#include "tbc_enumerators.h"

namespace {

// A null `a` matches nothing, not even an empty name.
bool SameText(LPCWSTR a, const WString& b) { return a && WStringView(a) == b; }

// Cuts the name to capacity - 1 characters and terminates it: with a capacity of 128, a name of
// 200 keeps 127. The capacity must be at least 1, or the subtraction wraps.
void CopyName(const WString& name, WCHAR* target, size_t capacity) {
  const size_t length = std::min(name.size(), capacity - 1);
  std::memcpy(target, name.data(), length * sizeof(WCHAR));
  target[length] = 0;
}

}  // namespace

TBCBaseFilter::TBCBaseFilter(std::string_view name, IUnknown* outer, REFCLSID class_id)
    : TBCUnknown(name, outer), class_id_(class_id) {}

TBCBaseFilter::~TBCBaseFilter() {
  // Only a counted clock is released; none was counted when the filter is its own clock.
  if (clock_referenced_) clock_->Release();
}

HRESULT TBCBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), object);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), object);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCBaseFilter::GetClassID(CLSID* class_id) {
  if (!class_id) return E_POINTER;
  *class_id = class_id_;
  return S_OK;
}

HRESULT TBCBaseFilter::Stop() {
  vg::RecursiveMutexLock lock(interface_lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Inactive();
      // A failing pin does not end the walk: the others still get Inactive, the first failure is
      // the one returned, and the state becomes Stopped all the same.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT TBCBaseFilter::Pause() {
  vg::RecursiveMutexLock lock(interface_lock_);
  // Coming from Running, no pin is told; only the state changes.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT TBCBaseFilter::Run(REFERENCE_TIME start) {
  vg::RecursiveMutexLock lock(interface_lock_);
  // Set before the pins run, so a pin that asks StartTime from its Run gets the new value. A Run
  // while already running changes only this.
  start_time_ = start;
  if (state_ == State_Stopped) {
    // Pause takes the same lock again, which works because it is recursive. It gives each
    // connected pin Active before the loop below gives it Run.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (state_ != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      TBCBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT TBCBaseFilter::GetState(DWORD /*milliseconds_timeout*/, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT TBCBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // Identity of the clock's object: a filter that is its own clock must not hold itself alive.
  bool is_self = false;
  if (clock) {
    ComPtr<IUnknown> identity;
    // COM answers one IUnknown pointer per object whichever interface is asked, so this comparison
    // recognises the filter even when it passes its clock interface. The clock is queried before
    // the lock is taken.
    if (SUCCEEDED(clock->QueryInterface(IID_IUnknown, identity.PutVoid()))) is_self = identity.get() == GetOwner();
  }
  vg::RecursiveMutexLock lock(interface_lock_);
  IReferenceClock* old = clock_;
  const bool old_referenced = clock_referenced_;
  clock_ = clock;
  clock_referenced_ = clock && !is_self;
  // The new clock is counted before the old one is released, so setting the same clock again
  // cannot drop its last reference in between.
  if (clock_referenced_) clock_->AddRef();
  if (old_referenced) old->Release();
  return S_OK;
}

HRESULT TBCBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  vg::RecursiveMutexLock lock(interface_lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

ComPtr<IReferenceClock> TBCBaseFilter::Clock() {
  vg::RecursiveMutexLock lock(interface_lock_);
  return ComPtr<IReferenceClock>(clock_);
}

REFERENCE_TIME TBCBaseFilter::StartTime() {
  vg::RecursiveMutexLock lock(interface_lock_);
  return start_time_;
}

HRESULT TBCBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = new (std::nothrow) TBCEnumPins(TBCPinSource(this));
  return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  vg::RecursiveMutexLock lock(interface_lock_);
  // Pins are compared in index order, so the first of two pins with the same name is found.
  for (int i = 0; i < GetPinCount(); ++i) {
    TBCBasePin* candidate = GetPin(i);
    if (candidate && SameText(id, candidate->Name())) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  vg::MutexLock lock(graph_lock_);
  CopyName(filter_name_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  // Counted while the lock is held, so JoinFilterGraph cannot replace graph_ between the read and
  // the AddRef. The caller must release pGraph.
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT TBCBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // The sink is looked up before taking the lock: the graph is another component.
  IMediaEventSink* sink = nullptr;
  if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink->Release();  // held without a reference: the graph outlives our membership
  }
  // The name is copied before anything changes: a copy that fails leaves the filter as it was.
  WString joined_name;
  if (graph && name) {
    const HRESULT copied = GuardHResult([&] {
      joined_name = name;
      return S_OK;
    });
    if (FAILED(copied)) return copied;
  }
  // Nothing below can fail. The three fields change under one lock, so NotifyEvent cannot pair a
  // new graph with an old sink. Leaving the graph (null) also clears the name, as joined_name is
  // then still empty.
  vg::MutexLock lock(graph_lock_);
  graph_ = graph;
  sink_ = graph ? sink : nullptr;
  filter_name_ = std::move(joined_name);
  return S_OK;
}

HRESULT TBCBaseFilter::QueryVendorInfo(LPWSTR* vendor_info) {
  if (!vendor_info) return E_POINTER;
  *vendor_info = nullptr;
  return E_NOTIMPL;
}

HRESULT TBCBaseFilter::Register() {
  TBCClassFactory* factory = TBCFilterTemplates::Instance().Find(class_id_);
  return factory ? factory->RegisterServer() : VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::Unregister() {
  TBCClassFactory* factory = TBCFilterTemplates::Instance().Find(class_id_);
  return factory ? factory->UnregisterServer() : VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::NotifyEvent(LONG event_code, LONG_PTR param1, LONG_PTR param2) {
  ComPtr<IMediaEventSink> sink;
  {
    vg::MutexLock lock(graph_lock_);
    if (!graph_) return VFW_E_NOT_IN_GRAPH;
    if (!sink_) return E_NOTIMPL;
    // This reference keeps the sink alive through Notify even if the filter leaves the graph once
    // the lock is dropped.
    sink = ComPtr<IMediaEventSink>(sink_);
  }
  // EC_COMPLETE carries the sending filter as its second parameter when none is given.
  if (event_code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(event_code, param1, param2);
}

HRESULT TBCBaseFilter::StreamTime(REFERENCE_TIME& time) {
  ComPtr<IReferenceClock> clock;
  REFERENCE_TIME start = 0;
  {
    vg::RecursiveMutexLock lock(interface_lock_);
    clock = ComPtr<IReferenceClock>(clock_);
    start = start_time_;
    // Tested before the state, so a stopped filter without a clock answers VFW_E_NO_CLOCK rather
    // than S_FALSE.
    if (!clock) return VFW_E_NO_CLOCK;
    if (state_ != State_Running) {
      time = 0;
      return S_FALSE;
    }
  }
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // In units of 100 ns: a clock at 50,000,000 and a start of 20,000,000 give 30,000,000, or 3 s.
  // The result is negative until the clock reaches the start time.
  time = now - start;
  return S_OK;
}

IFilterGraph* TBCBaseFilter::Graph() {
  vg::MutexLock lock(graph_lock_);
  return graph_;
}

WString TBCBaseFilter::FilterName() {
  vg::MutexLock lock(graph_lock_);
  return filter_name_;
}
