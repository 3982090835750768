// TBCTransInPlaceFilter: a transform whose output sample is its input sample, changed in place (or
// not at all). Pins "Input" and "Output" carry the same media type: the output proposes the input's
// connected type and accepts what the input accepts.
//
// Allocators: the output pin offers downstream the allocator that the upstream pin gave the input,
// so a sample passes through without a copy. When that cannot be (the upstream allocator is
// read-only and the filter modifies data, or the downstream pin refuses it) the filter copies each
// sample into a buffer of the output's own allocator before Transform.
//
// Ownership, threads and locks: those of TBCTransformFilter.
#pragma once

#include "tbc_transform_filter.h"

class TBCTransInPlaceFilter : public TBCTransformFilter {
 public:
  // `modifies_data`: Transform writes into the sample (false: it only reads it).
  TBCTransInPlaceFilter(std::string_view name, IUnknown* outer, REFCLSID class_id, HRESULT* hr,
                        bool modifies_data = true);

  // ---- Virtual methods -------------------------------------------------------------------------
  // CheckInputType(type)        REQUIRED (from TBCTransformFilter).
  // Transform(sample)           REQUIRED. Changes the sample in place; S_OK delivers it, S_FALSE
  //                             drops it. Streaming thread, receive lock held.
  // The other required methods of TBCTransformFilter are provided here: CheckTransform (the
  // input's type), GetMediaType (the input's connected type), DecideBufferSize (the upstream
  // allocator's properties, at least one buffer).
  using TBCTransformFilter::Transform;
  virtual HRESULT Transform(IMediaSample* sample) = 0;

  HRESULT CheckTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) override;
  HRESULT GetMediaType(int position, TBCMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Receive(IMediaSample* sample) override;

  bool ModifiesData() const { return modifies_data_; }

 protected:
  HRESULT CreatePins(std::unique_ptr<TBCTransformInputPin>* input,
                     std::unique_ptr<TBCTransformOutputPin>* output) override;

 private:
  // A copy of `input` in a buffer of the output allocator, for when the sample cannot pass as is.
  HRESULT CopySample(IMediaSample* input, IMediaSample** output);

  const bool modifies_data_;
};
