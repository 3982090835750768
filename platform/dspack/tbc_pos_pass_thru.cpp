/*
 * Forwards IMediaSeeking calls from a filter to whatever output pin feeds its input pin. Each
 * method checks its required pointers, then TBC_PASS_UPSTREAM asks Upstream for the seeking
 * interface and returns the result of the same call made on it. Nothing is cached between calls,
 * so a reconnected input is picked up by the next call.
 */
#include "tbc_pos_pass_thru.h"

// The pin is kept as a plain pointer without AddRef; it has to outlive this object.
TBCPosPassThru::TBCPosPassThru(std::string_view name, IUnknown* outer, IPin* input_pin)
    : TBCUnknown(name, outer), input_pin_(input_pin) {}

HRESULT TBCPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // Only IMediaSeeking is added here; other interface requests go to the base class.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

// Goes from the input pin to its connected peer and queries that peer for IMediaSeeking. The
// ComPtr given back holds its own reference, so the interface stays valid for the forwarded call
// even after the local pin reference is released.
HRESULT TBCPosPassThru::Upstream(ComPtr<IMediaSeeking>* seeking) {
  ComPtr<IPin> upstream;
  if (FAILED(input_pin_->ConnectedTo(upstream.Put())) || !upstream) return VFW_E_NOT_CONNECTED;
  *seeking = upstream.As<IMediaSeeking>();
  return *seeking ? S_OK : E_NOTIMPL;
}

// Each call: the upstream pin's IMediaSeeking, or the reason there is none.
#define TBC_PASS_UPSTREAM(call)               \
  ComPtr<IMediaSeeking> seeking;              \
  const HRESULT found = Upstream(&seeking);   \
  if (FAILED(found)) return found;            \
  return seeking->call

HRESULT TBCPosPassThru::GetCapabilities(DWORD* capabilities) {
  // The null check precedes the lookup, so a null pointer yields E_POINTER even while the input is
  // unconnected. The macro declares locals and ends in a return, so it must be the last statement
  // of a method and can appear only once in it.
  if (!capabilities) return E_POINTER;
  TBC_PASS_UPSTREAM(GetCapabilities(capabilities));
}
HRESULT TBCPosPassThru::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  TBC_PASS_UPSTREAM(CheckCapabilities(capabilities));
}
HRESULT TBCPosPassThru::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  TBC_PASS_UPSTREAM(IsFormatSupported(format));
}
HRESULT TBCPosPassThru::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  TBC_PASS_UPSTREAM(QueryPreferredFormat(format));
}
HRESULT TBCPosPassThru::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  TBC_PASS_UPSTREAM(GetTimeFormat(format));
}
HRESULT TBCPosPassThru::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  TBC_PASS_UPSTREAM(IsUsingTimeFormat(format));
}
HRESULT TBCPosPassThru::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  TBC_PASS_UPSTREAM(SetTimeFormat(format));
}
HRESULT TBCPosPassThru::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  TBC_PASS_UPSTREAM(GetDuration(duration));
}
HRESULT TBCPosPassThru::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  TBC_PASS_UPSTREAM(GetStopPosition(stop));
}
HRESULT TBCPosPassThru::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  TBC_PASS_UPSTREAM(GetCurrentPosition(current));
}
// Only target is checked here. The two format pointers pass through unchanged, because
// IMediaSeeking lets a null format stand for the current time format.
HRESULT TBCPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                                          const GUID* source_format) {
  if (!target) return E_POINTER;
  TBC_PASS_UPSTREAM(ConvertTimeFormat(target, target_format, source, source_format));
}
// No pointer is checked: whether current or stop is needed depends on the flags, which the
// upstream pin interprets.
HRESULT TBCPosPassThru::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  TBC_PASS_UPSTREAM(SetPositions(current, current_flags, stop, stop_flags));
}
HRESULT TBCPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
  // Either pointer may be null when the caller wants just one position; only a call that asks for
  // neither is refused.
  if (!current && !stop) return E_POINTER;
  TBC_PASS_UPSTREAM(GetPositions(current, stop));
}
HRESULT TBCPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  // As in GetPositions, one null pointer is allowed and is passed on as it is.
  if (!earliest && !latest) return E_POINTER;
  TBC_PASS_UPSTREAM(GetAvailable(earliest, latest));
}
HRESULT TBCPosPassThru::SetRate(double rate) { TBC_PASS_UPSTREAM(SetRate(rate)); }
HRESULT TBCPosPassThru::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  TBC_PASS_UPSTREAM(GetRate(rate));
}
HRESULT TBCPosPassThru::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  TBC_PASS_UPSTREAM(GetPreroll(preroll));
}

#undef TBC_PASS_UPSTREAM
