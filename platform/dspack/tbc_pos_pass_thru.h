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

  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 private:
  // The upstream pin's IMediaSeeking into *seeking; VFW_E_NOT_CONNECTED or E_NOTIMPL otherwise.
  HRESULT Upstream(ComPtr<IMediaSeeking>* seeking);

  IPin* const input_pin_;  // not referenced: belongs to the same filter
};
