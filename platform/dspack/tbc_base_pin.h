// TBCBasePin: IPin with the connection protocol shared by input and output pins.
//
// Connecting (output side, Connect): the pin proposes media types: the one given when it is fully
// specified, else its own GetMediaType list, then the receiving pin's EnumMediaTypes. For each
// candidate it checks CheckConnect/CheckMediaType, calls the receiver's ReceiveConnection and then
// its own CompleteConnect. Receiving (input side, ReceiveConnection): CheckConnect, CheckMediaType
// (a refusal answers VFW_E_TYPE_NOT_ACCEPTED), SetMediaType, CompleteConnect. Connections change
// only while the filter is stopped (VFW_E_NOT_STOPPED otherwise).
//
// Ownership: a pin belongs to its filter and lives as long as it; AddRef/Release of a pin count on
// the filter. A connected pin holds a reference on the peer pin. The media type of the connection is
// owned by the pin (a TBCMediaType).
//
// Threads: connection calls, Active/Inactive/Run come from the control thread under the filter's
// interface lock. Streaming calls (EndOfStream, BeginFlush, EndFlush, NewSegment) come from the
// upstream streaming thread or the thread that flushes; see the derived pins. Connection state is
// guarded by the filter's interface lock; the streaming thread reads it without the lock, which is
// safe because connections change only while the filter is stopped and its streams are idle.
#pragma once

#include <string>

#include "com_ptr.h"
#include "dshow.h"
#include "tbc_media_type.h"
#include "tbc_unknown.h"
#include "thread_annotations.h"

class TBCBaseFilter;

class TBCBasePin : public TBCUnknown, public IPin {
 public:
  // `filter` owns the pin; `lock` is the lock that guards connection state (normally the filter's
  // interface lock). `pin_name` is what QueryPinInfo and QueryId answer.
  TBCBasePin(std::string_view object_name, TBCBaseFilter* filter, vg::RecursiveMutex* lock,
             WStringView pin_name, PIN_DIRECTION direction);
  ~TBCBasePin() override;

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IPin
  ULONG NonDelegatingAddRef() override;   // counts on the filter
  ULONG NonDelegatingRelease() override;  // counts on the filter

  // ---- Virtual methods -------------------------------------------------------------------------
  // CheckMediaType(type)       REQUIRED. S_OK accepts `type` for a connection; anything else
  //                            refuses it.
  // GetMediaType(n, type)      optional; the pin's own preferred types, n from 0: S_OK and `*type`
  //                            filled (the pin's TBCMediaType), VFW_S_NO_MORE_ITEMS past the end.
  //                            Default: VFW_S_NO_MORE_ITEMS at once (no preference).
  // SetMediaType(type)         optional; default records `type` as the connection's type.
  // CheckConnect(pin)          optional; default refuses a pin of the same direction
  //                            (VFW_E_INVALID_DIRECTION).
  // CompleteConnect(pin)       optional; last step of a connection; default S_OK.
  // BreakConnect()             optional; undoes what CompleteConnect/SetMediaType set up; S_OK.
  // Active()/Inactive()        optional; the filter leaves/enters Stopped. Default S_OK.
  // Run(start)                 optional; the filter runs; default S_OK.
  // NewSegment(...)            optional; default records start, stop and rate.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetMediaType(int position, TBCMediaType* type);
  virtual HRESULT SetMediaType(const TBCMediaType& type);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT CompleteConnect(IPin* receive_pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;           // VFW_E_NOT_CONNECTED when not connected
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;  // CheckMediaType; S_FALSE on refusal
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;  // GetMediaType from 0
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;  // E_NOTIMPL
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // ---- For filters and derived pins ------------------------------------------------------------
  bool IsConnected() const { return connected_ != nullptr; }
  IPin* GetConnected() const { return connected_.get(); }  // not referenced; null when unconnected
  const TBCMediaType& CurrentMediaType() const { return mt_; }
  const WString& Name() const { return pin_name_; }
  PIN_DIRECTION Direction() const { return direction_; }
  TBCBaseFilter* Filter() const { return filter_; }
  REFERENCE_TIME SegmentStart() const { return segment_start_; }
  REFERENCE_TIME SegmentStop() const { return segment_stop_; }
  double SegmentRate() const { return segment_rate_; }

 protected:
  // Tries one type with the receiving pin; S_OK when connected with it.
  HRESULT AttemptConnection(IPin* receive_pin, const AM_MEDIA_TYPE* type);
  // The first steps on both sides of a connection, with the pin's lock held: CheckConnect and
  // CheckMediaType, then the peer and the type recorded (SetMediaType). On failure nothing stays
  // recorded and BreakConnect has run.
  HRESULT AcceptPeerLocked(IPin* peer, const AM_MEDIA_TYPE* type);
  HRESULT TryMediaTypes(IPin* receive_pin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
  HRESULT AgreeMediaType(IPin* receive_pin, const AM_MEDIA_TYPE* partial);
  void ClearConnectionLocked();

  TBCBaseFilter* const filter_;
  vg::RecursiveMutex* const lock_;
  const WString pin_name_;
  const PIN_DIRECTION direction_;

  // Guarded by *lock_ (read by the streaming thread without it: see the header comment).
  ComPtr<IPin> connected_;
  TBCMediaType mt_;
  // Set by NewSegment on the streaming thread; read by that thread.
  REFERENCE_TIME segment_start_ = 0;
  REFERENCE_TIME segment_stop_ = 0;
  double segment_rate_ = 1.0;
};
