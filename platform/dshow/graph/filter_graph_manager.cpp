#include "filter_graph_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "call_guard.h"
#include "com_enumerator.h"
#include "class_registration.h"
#include "graph_builder.h"
#include "pin_utils.h"
#include "system_clock.h"

namespace dshow::graph {
namespace {

// Stream time zero lies this far after the Run call, so that every filter has its Run before the
// first sample is due.
constexpr REFERENCE_TIME kRunLead = 10 * kUnitsPerMillisecond;

// StopWhenReady gives the renderers this long to cue before stopping regardless.
constexpr DWORD kStopWhenReadyWaitMs = 5000;

constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 1;

// Whether a filter of `entries` already has `name`.
template <class Entries>
bool NameTaken(const Entries& entries, const std::u16string& name) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.name == name; });
}

// The seeking interface that stands for `renderer`'s stream: its own, or else that of the output pin
// feeding it.
ComPtr<IMediaSeeking> SeekingOf(IBaseFilter* renderer) {
  ComPtr<IMediaSeeking> seeking = ComPtr<IBaseFilter>(renderer).As<IMediaSeeking>();
  if (seeking) return seeking;
  for (const ComPtr<IPin>& input : PinsOf(renderer, PINDIR_INPUT))
    if (ComPtr<IPin> peer = PeerOf(input.get()))
      if ((seeking = peer.As<IMediaSeeking>())) return seeking;
  return nullptr;
}

std::u16string Truncated(std::u16string name, size_t length) {
  if (name.size() > length) name.resize(length);
  return name;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

DWORD ToWaitMs(LONG milliseconds) { return milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds); }

}  // namespace

// ---- Life -----------------------------------------------------------------------------------------

FilterGraphManager::FilterGraphManager() = default;

FilterGraphManager::~FilterGraphManager() {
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
  const HRESULT hr = manager->QueryInterface(riid, object);
  manager->Release();
  return hr;
}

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
    filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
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
    removed = entry->filter;
    stopped = state_ == State_Stopped;
    ComPtr<IReferenceClock> its_clock = removed.As<IReferenceClock>();
    was_clock = its_clock && its_clock == clock_;
    if (was_clock) {
      clock_.Reset();
      clock_chosen_ = false;
    }
    std::erase_if(filters_, [&](const Entry& e) { return e.filter.get() == filter; });
  }
  if (!stopped) removed->Stop();
  DisconnectAll(removed.get());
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

HRESULT FilterGraphManager::Connect(IPin* output, IPin* input) {
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).Connect(output, input); });
}

HRESULT FilterGraphManager::Render(IPin* output) {
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).Render(output); });
}

HRESULT FilterGraphManager::RenderEx(IPin* output, DWORD flags, DWORD* /*context*/) {
  if (flags != 0 && flags != AM_RENDEREX_RENDERTOEXISTINGRENDERERS) return E_INVALIDARG;
  return Render(output);
}

HRESULT FilterGraphManager::RenderFile(LPCWSTR file, LPCWSTR /*play_list*/) {
  if (!file) return E_POINTER;
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).RenderFile(file); });
}

HRESULT FilterGraphManager::AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) {
  return GuardHResult(
      [&] { return GraphBuilder(this, [this] { return !aborted_; }).AddSource(file, filter_name, filter); });
}

HRESULT FilterGraphManager::SetLogFile(DWORD_PTR /*file*/) { return E_NOTIMPL; }

HRESULT FilterGraphManager::Abort() {
  aborted_ = true;
  return S_OK;
}

HRESULT FilterGraphManager::ShouldOperationContinue() { return aborted_ ? S_FALSE : S_OK; }

HRESULT FilterGraphManager::AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) {
  return E_NOTIMPL;
}

// ---- Clock ----------------------------------------------------------------------------------------

HRESULT FilterGraphManager::SetDefaultSyncSource() {
  vg::MutexLock control(control_mutex_);
  {
    vg::MutexLock lock(state_mutex_);
    clock_chosen_ = false;
  }
  ChooseClockControlled();
  return S_OK;
}

// The first filter (in order of addition) that offers a clock gives the graph's clock; without one
// the graph makes a system clock.
void FilterGraphManager::ChooseClockControlled() {
  {
    vg::MutexLock lock(state_mutex_);
    if (clock_chosen_) return;
  }
  ComPtr<IReferenceClock> chosen;
  for (const ComPtr<IBaseFilter>& filter : Filters())
    if ((chosen = filter.As<IReferenceClock>())) break;
  if (!chosen) chosen = MakeSystemClock();
  {
    vg::MutexLock lock(state_mutex_);
    clock_ = chosen;
    clock_chosen_ = true;
  }
  DistributeClock(chosen.get());
}

void FilterGraphManager::DistributeClock(IReferenceClock* clock) {
  for (const ComPtr<IBaseFilter>& filter : Filters()) filter->SetSyncSource(clock);
}

HRESULT FilterGraphManager::SetSyncSource(IReferenceClock* clock) {
  vg::MutexLock control(control_mutex_);
  {
    vg::MutexLock lock(state_mutex_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    clock_ = ComPtr<IReferenceClock>(clock);
    clock_chosen_ = true;
  }
  DistributeClock(clock);
  return S_OK;
}

HRESULT FilterGraphManager::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  vg::MutexLock lock(state_mutex_);
  *clock = clock_.get();
  if (*clock) (*clock)->AddRef();
  return S_OK;
}

// Without a clock the graph runs as fast as the filters go; stream time then stays at zero.
REFERENCE_TIME FilterGraphManager::ClockNow() {
  ComPtr<IReferenceClock> clock;
  {
    vg::MutexLock lock(state_mutex_);
    clock = clock_;
  }
  REFERENCE_TIME now = 0;
  if (clock) clock->GetTime(&now);
  return now;
}

// ---- State ----------------------------------------------------------------------------------------

HRESULT FilterGraphManager::ChangeEveryFilter(const std::function<HRESULT(IBaseFilter*)>& change) {
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = GuardHResult([&] { return change(filter.get()); });
    if (FAILED(hr)) {
      StopControlled();
      return hr;
    }
    if (hr == S_FALSE) result = S_FALSE;
  }
  return result;
}

HRESULT FilterGraphManager::PauseControlled() {
  FILTER_STATE from;
  {
    vg::MutexLock lock(state_mutex_);
    from = state_;
  }
  if (from == State_Paused) return S_OK;
  if (from == State_Stopped) {
    ChooseClockControlled();
    ExpectRenderersToComplete();
  }
  const REFERENCE_TIME now = ClockNow();
  {
    vg::MutexLock lock(state_mutex_);
    paused_at_ = from == State_Running ? std::max(paused_at_, now - start_time_) : 0;
    state_ = State_Paused;
  }
  return ChangeEveryFilter([](IBaseFilter* filter) { return filter->Pause(); });
}

HRESULT FilterGraphManager::RunControlled(std::optional<REFERENCE_TIME> start) {
  FILTER_STATE from;
  {
    vg::MutexLock lock(state_mutex_);
    from = state_;
  }
  if (from == State_Running) return S_OK;
  HRESULT cued = S_OK;
  if (from == State_Stopped) {
    cued = PauseControlled();
    if (FAILED(cued)) return cued;
  }
  REFERENCE_TIME start_time;
  {
    const REFERENCE_TIME now = ClockNow();
    vg::MutexLock lock(state_mutex_);
    start_time_ = start ? *start : now + kRunLead - paused_at_;
    start_time = start_time_;
    state_ = State_Running;
  }
  const HRESULT hr = ChangeEveryFilter([&](IBaseFilter* filter) { return filter->Run(start_time); });
  if (FAILED(hr)) return hr;
  // S_FALSE: running, but some renderer had not cued when the graph left Stopped.
  return hr == S_FALSE || cued == S_FALSE ? S_FALSE : S_OK;
}

HRESULT FilterGraphManager::StopControlled() {
  {
    vg::MutexLock lock(state_mutex_);
    state_ = State_Stopped;
    paused_at_ = 0;
  }
  events_.ClearCompletion();
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = GuardHResult([&] { return filter->Stop(); });
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraphManager::Run() {
  vg::MutexLock control(control_mutex_);
  return RunControlled(std::nullopt);
}

HRESULT FilterGraphManager::Run(REFERENCE_TIME start) {
  vg::MutexLock control(control_mutex_);
  return RunControlled(start);
}

HRESULT FilterGraphManager::Pause() {
  vg::MutexLock control(control_mutex_);
  return PauseControlled();
}

HRESULT FilterGraphManager::Stop() {
  vg::MutexLock control(control_mutex_);
  return StopControlled();
}

HRESULT FilterGraphManager::StopWhenReady() {
  vg::MutexLock control(control_mutex_);
  const HRESULT paused = PauseControlled();
  if (FAILED(paused)) return paused;
  FILTER_STATE state;
  WaitForFilters(kStopWhenReadyWaitMs, &state);
  return StopControlled();
}

// Asks each filter in turn, giving it what is left of the timeout.
HRESULT FilterGraphManager::WaitForFilters(DWORD milliseconds, FILTER_STATE* state) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      left = static_cast<DWORD>(std::max<long long>(0, remaining.count()));
    }
    FILTER_STATE filter_state;
    const HRESULT hr = filter->GetState(left, &filter_state);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = VFW_S_CANT_CUE;
  }
  vg::MutexLock lock(state_mutex_);
  *state = state_;
  return result;
}

HRESULT FilterGraphManager::GetState(DWORD milliseconds_timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  return WaitForFilters(milliseconds_timeout, state);
}

HRESULT FilterGraphManager::GetState(LONG milliseconds_timeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE filter_state = State_Stopped;
  const HRESULT hr = WaitForFilters(ToWaitMs(milliseconds_timeout), &filter_state);
  *state = filter_state;
  return hr;
}

HRESULT FilterGraphManager::GetClassID(CLSID* class_id) {
  if (!class_id) return E_POINTER;
  *class_id = CLSID_FilterGraph;
  return S_OK;
}

// ---- Seeking --------------------------------------------------------------------------------------

HRESULT FilterGraphManager::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD combined = 0;
  bool any = false;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    DWORD its = 0;
    if (!seeking || seeking->GetCapabilities(&its) != S_OK) continue;
    combined = any ? combined | its : its;
    any = true;
  }
  // The current position is the graph's own.
  *capabilities = (combined & kSeekingCapabilities) | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

// The longest stream's duration.
HRESULT FilterGraphManager::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  bool any = false;
  LONGLONG longest = 0;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    LONGLONG its = 0;
    if (!seeking || FAILED(seeking->GetDuration(&its))) continue;
    longest = any ? std::max(longest, its) : its;
    any = true;
  }
  if (!any) return E_NOTIMPL;
  *duration = longest;
  return S_OK;
}

HRESULT FilterGraphManager::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  bool any = false;
  LONGLONG latest = 0;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    LONGLONG its = 0;
    if (!seeking || FAILED(seeking->GetStopPosition(&its))) continue;
    latest = any ? std::max(latest, its) : its;
    any = true;
  }
  if (!any) return E_NOTIMPL;
  *stop = latest;
  return S_OK;
}

// Segment start plus stream time, never past the end of the media.
HRESULT FilterGraphManager::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  const REFERENCE_TIME now = ClockNow();
  LONGLONG position;
  {
    vg::MutexLock lock(state_mutex_);
    REFERENCE_TIME stream_time = 0;
    if (state_ == State_Running) stream_time = std::max(paused_at_, now - start_time_);
    else if (state_ == State_Paused) stream_time = paused_at_;
    position = segment_start_ + static_cast<LONGLONG>(static_cast<double>(stream_time) * rate_);
  }
  LONGLONG stop = 0;
  if (SUCCEEDED(GetStopPosition(&stop)) && stop > 0) position = std::min(position, stop);
  *current = position;
  return S_OK;
}

// Passes the positions to every renderer's stream; S_OK when at least one took them.
HRESULT FilterGraphManager::SeekRenderers(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  HRESULT result = E_NOTIMPL;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    if (!seeking) continue;
    LONGLONG its_current = current ? *current : 0;
    LONGLONG its_stop = stop ? *stop : 0;
    const HRESULT hr =
        GuardHResult([&] { return seeking->SetPositions(&its_current, current_flags, &its_stop, stop_flags); });
    if (SUCCEEDED(hr)) result = S_OK;
    else if (result == E_NOTIMPL) result = hr;
  }
  return result;
}

HRESULT FilterGraphManager::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  const DWORD current_how = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_how = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((current_how != AM_SEEKING_NoPositioning && !current) || (stop_how != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  if (current_how == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  vg::MutexLock control(control_mutex_);

  LONGLONG target = 0;
  if (current_how != AM_SEEKING_NoPositioning) {
    target = *current;
    if (current_how == AM_SEEKING_RelativePositioning) {
      LONGLONG now = 0;
      GetCurrentPosition(&now);
      target += now;
    }
    target = std::max<LONGLONG>(0, target);
  }
  const DWORD absolute_current = current_how == AM_SEEKING_NoPositioning
                                     ? current_flags
                                     : (current_flags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning;
  FILTER_STATE was;
  {
    vg::MutexLock lock(state_mutex_);
    was = state_;
  }
  if (was == State_Running) PauseControlled();
  const HRESULT hr = SeekRenderers(&target, absolute_current, stop, stop_flags);
  if (SUCCEEDED(hr) && current_how != AM_SEEKING_NoPositioning) {
    vg::MutexLock lock(state_mutex_);
    segment_start_ = target;
    paused_at_ = 0;
  }
  if (SUCCEEDED(hr) && current_how != AM_SEEKING_NoPositioning && was != State_Stopped) {
    ExpectRenderersToComplete();
  }
  if (was == State_Running) RunControlled(std::nullopt);
  if (SUCCEEDED(hr) && (current_flags & AM_SEEKING_ReturnTime) && current) *current = target;
  if (SUCCEEDED(hr) && (stop_flags & AM_SEEKING_ReturnTime) && stop) GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraphManager::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) {
    const HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr)) return hr;
  }
  if (stop) return GetStopPosition(stop);
  return S_OK;
}

HRESULT FilterGraphManager::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) return GetDuration(latest);
  return S_OK;
}

HRESULT FilterGraphManager::SetRate(double rate) {
  if (rate <= 0) return E_INVALIDARG;
  vg::MutexLock control(control_mutex_);
  HRESULT result = E_NOTIMPL;
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    ComPtr<IMediaSeeking> seeking = SeekingOf(renderer.get());
    if (!seeking) continue;
    const HRESULT hr = seeking->SetRate(rate);
    if (SUCCEEDED(hr)) result = S_OK;
    else if (result == E_NOTIMPL) result = hr;
  }
  if (SUCCEEDED(result)) {
    vg::MutexLock lock(state_mutex_);
    rate_ = rate;
  }
  return result;
}

HRESULT FilterGraphManager::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  vg::MutexLock lock(state_mutex_);
  *rate = rate_;
  return S_OK;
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

HRESULT FilterGraphManager::SetNotifyWindow(LONG_PTR window, LONG, LONG_PTR) { return window == 0 ? S_OK : E_NOTIMPL; }

HRESULT FilterGraphManager::SetNotifyFlags(LONG no_notify_flags) {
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

struct Registrar {
  Registrar() { RegisterComClass(CLSID_FilterGraph, &FilterGraphManager::Create); }
} registrar;

}  // namespace

}  // namespace dshow::graph
