/*
 * Hands out monikers from a shared, unchanging list through a cursor that Next and Skip move
 * forward and Reset sets back to 0. The cursor never passes the list's size, which the subtraction
 * in Skip relies on. A clone shares the list and starts at the same place, then moves on its own.
 */
#include "moniker_enumerator.h"

#include <algorithm>
#include <utility>

namespace vgwin32 {

MonikerEnumerator::MonikerEnumerator(std::shared_ptr<const List> monikers, size_t position)
    : monikers_(std::move(monikers)), position_(position) {}

HRESULT MonikerEnumerator::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IEnumMoniker) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IEnumMoniker*>(this);
  AddRef();
  return S_OK;
}

ULONG MonikerEnumerator::AddRef() { return ++references_; }

ULONG MonikerEnumerator::Release() {
  // Kept in a local, as the member is gone after the delete.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT MonikerEnumerator::Next(ULONG count, IMoniker** monikers, ULONG* fetched) {
  if (!monikers) return E_POINTER;
  // Without a place for the number fetched, the caller cannot tell how many came back.
  if (!fetched && count != 1) return E_INVALIDARG;
  ULONG taken = 0;
  while (taken < count && position_ < monikers_->size()) {
    // The temporary ComPtr holds a reference of its own, and Detach passes it to the caller, who
    // must release it. With 5 monikers, the cursor at 3 and a count of 4, two are stored and the
    // answer is S_FALSE.
    monikers[taken++] = ComPtr<IMoniker>((*monikers_)[position_++]).Detach();
  }
  if (fetched) *fetched = taken;
  return taken == count ? S_OK : S_FALSE;
}

HRESULT MonikerEnumerator::Skip(ULONG count) {
  const size_t left = monikers_->size() - position_;
  position_ += std::min<size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT MonikerEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT MonikerEnumerator::Clone(IEnumMoniker** copy) {
  if (!copy) return E_POINTER;
  *copy = new MonikerEnumerator(monikers_, position_);
  return S_OK;
}

}  // namespace vgwin32
