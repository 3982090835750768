/*
 * Runs the handshake that joins two pins. Connect finds candidate types through AgreeMediaType and
 * TryMediaTypes; AttemptConnection records the peer and one type here, has the receiver do the
 * same through ReceiveConnection and ends with CompleteConnect. Both sides begin with
 * AcceptPeerLocked. A failed attempt is undone with BreakConnect and ClearConnectionLocked, so the
 * next candidate starts from an unconnected pin. A pin keeps no count of its own, so holding one
 * holds its filter.
 */
#include "tbc_base_pin.h"

#include <algorithm>
#include <cstring>

#include "tbc_base_filter.h"
#include "tbc_enumerators.h"

namespace {

// A type that names a format completely: no wildcard in major type, subtype or format type.
bool IsFullySpecified(const AM_MEDIA_TYPE& type) {
  return !(type.majortype == GUID_NULL) && !(type.subtype == GUID_NULL) && !(type.formattype == GUID_NULL);
}

// A candidate matches a partial type when every field the partial type names agrees.
bool MatchesPartial(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE* partial) {
  if (!partial) return true;
  // GUID_NULL is the wildcard: a partial type that names only video as its major type lets every
  // video candidate through. Only the three identifiers are compared, not the format block.
  if (!(partial->majortype == GUID_NULL) && !(partial->majortype == candidate.majortype)) return false;
  if (!(partial->subtype == GUID_NULL) && !(partial->subtype == candidate.subtype)) return false;
  if (!(partial->formattype == GUID_NULL) && !(partial->formattype == candidate.formattype)) return false;
  return true;
}

}  // namespace

TBCBasePin::TBCBasePin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
                       WStringView pin_name, PIN_DIRECTION direction)
    : TBCUnknown(object_name, nullptr), filter_(filter), lock_(lock), pin_name_(pin_name), direction_(direction) {}

TBCBasePin::~TBCBasePin() = default;

HRESULT TBCBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

ULONG TBCBasePin::NonDelegatingAddRef() { return filter_->AddRef(); }

ULONG TBCBasePin::NonDelegatingRelease() { return filter_->Release(); }

// ---- Defaults of the virtual methods ------------------------------------------------------------

HRESULT TBCBasePin::GetMediaType(int /*position*/, TBCMediaType* /*type*/) { return VFW_S_NO_MORE_ITEMS; }

HRESULT TBCBasePin::SetMediaType(const TBCMediaType& type) { return mt_.Set(type); }

HRESULT TBCBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction;
  const HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT TBCBasePin::CompleteConnect(IPin* /*receive_pin*/) { return S_OK; }
HRESULT TBCBasePin::BreakConnect() { return S_OK; }
HRESULT TBCBasePin::Active() { return S_OK; }
HRESULT TBCBasePin::Inactive() { return S_OK; }
HRESULT TBCBasePin::Run(REFERENCE_TIME /*start*/) { return S_OK; }

// ---- Connection ---------------------------------------------------------------------------------

HRESULT TBCBasePin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
  if (!receive_pin) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  // The lock is held until Connect returns, so both answers stay true for the whole handshake when
  // lock_ is the filter's interface lock.
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  // A pin that cannot connect at all says why, rather than that no type fitted.
  const HRESULT hr = CheckConnect(receive_pin);
  if (FAILED(hr)) {
    // BreakConnect runs though nothing was recorded or completed, so an override must cope with
    // being called before SetMediaType and CompleteConnect.
    BreakConnect();
    return hr;
  }
  return AgreeMediaType(receive_pin, type);
}

HRESULT TBCBasePin::AgreeMediaType(IPin* receive_pin, const AM_MEDIA_TYPE* partial) {
  // A complete type gets a single attempt; neither pin's list is consulted if it fails.
  if (partial && IsFullySpecified(*partial)) return AttemptConnection(receive_pin, partial);

  // Our own types first, then the receiver's.
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (IPin* source : {static_cast<IPin*>(this), receive_pin}) {
    ComPtr<IEnumMediaTypes> types;
    // A pin that cannot list its types is passed over, and the other pin's list still counts.
    if (FAILED(source->EnumMediaTypes(types.Put())) || !types) continue;
    const HRESULT hr = TryMediaTypes(receive_pin, partial, types.get());
    if (SUCCEEDED(hr)) return hr;
    // Keeps the more telling error: if our own types end in VFW_E_TYPE_NOT_ACCEPTED and the
    // receiver lists none, the caller gets VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
  }
  return last;
}

HRESULT TBCBasePin::TryMediaTypes(IPin* receive_pin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* raw = nullptr;
    ULONG fetched = 0;
    // At the end of the list the answer is the last attempt's failure, or
    // VFW_E_NO_ACCEPTABLE_TYPES when no candidate matched the partial type.
    if (types->Next(1, &raw, &fetched) != S_OK || fetched != 1) return last;
    // Takes over the type the enumerator allocated, so it is freed on every way out of this pass,
    // `continue` included.
    UniqueMediaType candidate(raw);
    if (!MatchesPartial(*candidate, partial)) continue;
    const HRESULT hr = AttemptConnection(receive_pin, candidate.get());
    if (SUCCEEDED(hr)) return hr;
    last = hr;
  }
}

HRESULT TBCBasePin::AcceptPeerLocked(IPin* peer, const AM_MEDIA_TYPE* type) {
  HRESULT hr = CheckConnect(peer);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // Compared with S_OK rather than tested with FAILED, because S_FALSE is a refusal too.
  if (CheckMediaType(type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Recorded before SetMediaType, so an override can already reach the peer through GetConnected.
  connected_ = ComPtr<IPin>(peer);
  hr = SetMediaType(TBCMediaType(*type));
  if (FAILED(hr)) {
    BreakConnect();
    ClearConnectionLocked();
  }
  return hr;
}

HRESULT TBCBasePin::AttemptConnection(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
  HRESULT hr = AcceptPeerLocked(receive_pin, type);
  // AcceptPeerLocked has undone its own steps by now; falling through to the cleanup below would
  // run BreakConnect twice.
  if (FAILED(hr)) return hr;
  // The receiver may call back into us (ConnectedTo, QueryPinInfo): it takes our recursive lock.
  hr = receive_pin->ReceiveConnection(this, type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receive_pin);
    if (SUCCEEDED(hr)) return S_OK;
    // The receiver already counts itself connected here. Without this call it would keep its
    // reference on this pin and refuse the next candidate with VFW_E_ALREADY_CONNECTED.
    receive_pin->Disconnect();
  }
  BreakConnect();
  ClearConnectionLocked();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TBCBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = AcceptPeerLocked(connector, type);
  if (FAILED(hr)) return hr;
  // Peer and type are both recorded by now, so an override may rely on GetConnected and
  // CurrentMediaType.
  hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  BreakConnect();
  ClearConnectionLocked();
  return hr;
}

void TBCBasePin::ClearConnectionLocked() {
  // Drops the reference on the peer; the type goes with it, so the two never disagree.
  connected_ = nullptr;
  mt_.Clear();
}

HRESULT TBCBasePin::Disconnect() {
  vg::RecursiveMutexLock lock(*lock_);
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return S_FALSE;
  // Runs while peer and type are still recorded, so an override can use them; if it fails, the
  // connection stays. Only this side is undone here: the peer needs its own Disconnect.
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  ClearConnectionLocked();
  return S_OK;
}

HRESULT TBCBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  *pin = connected_.get();
  if (!*pin) return VFW_E_NOT_CONNECTED;
  (*pin)->AddRef();
  return S_OK;
}

HRESULT TBCBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  vg::RecursiveMutexLock lock(*lock_);
  if (!connected_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // The caller gets its own copy, format block included, and has to free it.
  return CopyMediaType(type, &mt_);
}

HRESULT TBCBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  // The filter pointer is handed out counted, so the caller must release it.
  filter_->AddRef();
  info->dir = direction_;
  // Leaves room for the terminator: MAX_PIN_NAME is 128, so a name of 130 characters is cut to
  // 127.
  const size_t length = std::min<size_t>(pin_name_.size(), MAX_PIN_NAME - 1);
  std::memcpy(info->achName, pin_name_.data(), length * sizeof(WCHAR));
  info->achName[length] = 0;
  return S_OK;
}

HRESULT TBCBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT TBCBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // Counts the terminator: a name of two characters takes three WCHARs. The caller frees the block
  // with CoTaskMemFree.
  const size_t bytes = (pin_name_.size() + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, pin_name_.c_str(), bytes);
  return S_OK;
}

HRESULT TBCBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const HRESULT hr = CheckMediaType(type);
  // Folds failure codes into S_FALSE, so a refused type does not look like a failed call.
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT TBCBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new (std::nothrow) TBCEnumMediaTypes(TBCMediaTypeSource(this));
  return *types ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) { return E_NOTIMPL; }

HRESULT TBCBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Only recorded, without taking lock_, so a streaming thread does not wait here for a control
  // call.
  segment_start_ = start;
  segment_stop_ = stop;
  segment_rate_ = rate;
  return S_OK;
}
