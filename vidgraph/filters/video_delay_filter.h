// TVideoDelayFilter: an in-place video transform that passes 32-bit RGB pictures through unchanged.
// Its input takes MEDIATYPE_Video / MEDIASUBTYPE_RGB32 only; everything else (pins "Input" and
// "Output", allocators, delivery) is the in-place transform base's. The add-on makes its template
// at load; nothing in the add-on creates the filter itself.
//
// Ownership and threads: those of TBCTransInPlaceFilter. CheckInputType runs on the thread that
// connects; Transform on the upstream streaming thread with the receive lock held.
#pragma once

#include "tbc_class_factory.h"
#include "tbc_trans_in_place_filter.h"

// {4EBE92E7-9AB2-4AD3-8BF1-F249EAB54BB2}
inline constexpr CLSID CLSID_VideoDelayFilter{0x4EBE92E7, 0x9AB2, 0x4AD3, {0x8B, 0xF1, 0xF2, 0x49, 0xEA, 0xB5, 0x4B, 0xB2}};

class TVideoDelayFilter : public TBCTransInPlaceFilter {
 public:
  // The base's constructor: the filter modifies data in place (so a read-only upstream buffer is
  // copied before Transform).
  using TBCTransInPlaceFilter::TBCTransInPlaceFilter;

  // The virtual constructor of the filter's template: a new filter (count 0) with the template's
  // name and class identifier, aggregated by `controller` when it is given.
  static TBCUnknown* CreateFromFactory(TBCClassFactory& factory, IUnknown* controller);

  // S_OK for 32-bit RGB video, S_FALSE for anything else; the format block is not looked at.
  HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override;
  // Leaves the sample as it is: S_OK, and the base delivers it downstream unchanged.
  using TBCTransInPlaceFilter::Transform;
  HRESULT Transform(IMediaSample* sample) override;
};

// Makes the transform's template and puts it at the head of the process-wide template list.
void RegisterVideoDelayTemplate();
