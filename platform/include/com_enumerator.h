// ComEnumerator<Enum, Source>: the four methods of a COM enumerator (IEnumPins, IEnumMediaTypes,
// IEnumFilters, IEnumMoniker) written once, over a Source that says what stands at a position.
//
// A Source is a small copyable value (a clone copies it) that provides:
//   using Item = ...;                       the type that Next hands out (IPin*, AM_MEDIA_TYPE*, ...)
//   static constexpr HRESULT kUncountedBatch;  what Next answers for more than one item with no
//                                           place for the number fetched (E_POINTER, E_INVALIDARG)
//   bool Has(size_t position) const;        whether an item stands at `position`
//   bool Take(size_t position, Item* out) const;  hands out that item (a new reference or an
//                                           allocated copy, which the caller owns); false at the
//                                           end or when the copy cannot be made
// A Source that reads live state (a filter's pins) takes the owner's lock inside Has and Take.
//
// Next answers S_OK when it handed out `count` items and S_FALSE when fewer (the end came first);
// Skip answers S_FALSE when it reached the end first. Threads: the position is not locked, so one
// enumerator is used by one thread at a time, as any iterator; clones are independent.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "com_object.h"
#include "com_ptr.h"

template <class Enum, class Source>
class ComEnumerator final : public ComObject<Enum> {
 public:
  using Item = typename Source::Item;

  explicit ComEnumerator(Source source, size_t position = 0) : source_(std::move(source)), position_(position) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    // Without a place for the number fetched, the caller could not tell how many came back.
    if (!fetched && count != 1) return Source::kUncountedBatch;
    ULONG taken = 0;
    while (taken < count && source_.Take(position_, &items[taken])) {
      ++position_;
      ++taken;
    }
    if (fetched) *fetched = taken;
    return taken == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    for (ULONG skipped = 0; skipped < count; ++skipped, ++position_) {
      if (!source_.Has(position_)) return S_FALSE;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(Enum** copy) override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) ComEnumerator(source_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const Source source_;
  size_t position_;
};

// A Source over a fixed list of counted references shared with every clone: the list as it was
// when the enumerator was made.
template <class T, HRESULT UncountedBatch>
struct ComListSource {
  using Item = T*;
  static constexpr HRESULT kUncountedBatch = UncountedBatch;

  std::shared_ptr<const std::vector<ComPtr<T>>> list;

  bool Has(size_t position) const { return position < list->size(); }
  bool Take(size_t position, Item* out) const {
    if (!Has(position)) return false;
    *out = ComPtr<T>((*list)[position]).Detach();
    return true;
  }
};
