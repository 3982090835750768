/*
 * Walks a fixed list of filters by a position that Next and Skip move forward and Reset takes back
 * to the start; Clone copies both list and position.
 */
#include "filter_enumerator.h"

#include <algorithm>

namespace dshow::graph {

FilterEnumerator::FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position)
    : filters_(std::move(filters)), position_(position) {}

HRESULT FilterEnumerator::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IEnumFilters) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IEnumFilters*>(this);
  AddRef();
  return S_OK;
}

ULONG FilterEnumerator::AddRef() { return ++references_; }

ULONG FilterEnumerator::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT FilterEnumerator::Next(ULONG count, IBaseFilter** filters, ULONG* fetched) {
  // Without `fetched` a caller could not tell how many of several slots were filled, so it may be
  // null only for a count of one or none.
  if (!filters || (count > 1 && !fetched)) return E_POINTER;
  ULONG handed = 0;
  while (handed < count && position_ < filters_.size()) {
    filters[handed] = filters_[position_++].get();
    filters[handed++]->AddRef();
  }
  if (fetched) *fetched = handed;
  return handed == count ? S_OK : S_FALSE;
}

HRESULT FilterEnumerator::Skip(ULONG count) {
  // Clamping to what is left keeps the position within the list: with 5 filters and position 3,
  // Skip(4) moves by 2 and answers S_FALSE.
  const size_t left = filters_.size() - position_;
  position_ += std::min<size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT FilterEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT FilterEnumerator::Clone(IEnumFilters** copy) {
  if (!copy) return E_POINTER;
  *copy = new FilterEnumerator(filters_, position_);
  return S_OK;
}

}  // namespace dshow::graph
