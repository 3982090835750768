// TBCPosPassThru: IMediaSeeking for a filter that does not seek itself (a renderer, a transform):
// every call goes to the output pin connected to the filter's input pin, upstream.
// VFW_E_NOT_CONNECTED while the input is unconnected, E_NOTIMPL when the upstream pin does not
// seek; otherwise the upstream pin's result. Null out-pointers give E_POINTER.
//
// Ownership: the filter owns it (std::unique_ptr) and aggregates it: its public IUnknown is the
// filter's, and the filter answers IID_IMediaSeeking with it. The input pin belongs to the filter.
//
// Threads: any; it keeps no state of its own (the upstream pin is looked up on each call).
#pragma once

#include "com_ptr.h"
#include "dshow.h"
#include "tbc_unknown.h"

class TBCPosPassThru : public TBCUnknown, public IMediaSeeking {
 public:
  TBCPosPassThru(std::string_view name, IUnknown* outer, IPin* input_pin);

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IMediaSeeking

  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

 private:
  // The upstream pin's IMediaSeeking into *seeking; VFW_E_NOT_CONNECTED or E_NOTIMPL otherwise.
  HRESULT Upstream(ComPtr<IMediaSeeking>* seeking);

  IPin* const input_pin_;  // not referenced: belongs to the same filter
};
