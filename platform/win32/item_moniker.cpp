/*
 * Joins delimiter and item into a moniker's display name, and answers each request for that name
 * with a fresh task-memory copy, which the caller frees with CoTaskMemFree.
 */
#include "item_moniker.h"

#include <cstring>
#include <utility>

namespace vgwin32 {

ItemMoniker::ItemMoniker(std::u16string display_name) : display_name_(std::move(display_name)) {}

HRESULT ItemMoniker::GetDisplayName(IBindCtx* /*context*/, IMoniker* /*left*/, LPOLESTR* name) {
  if (!name) return E_POINTER;
  *name = CopyToTaskMem(display_name_);
  return *name ? S_OK : E_OUTOFMEMORY;
}

LPOLESTR CopyToTaskMem(const std::u16string& text) {
  // One unit more than the text, for the terminator that c_str() supplies: "!ab" takes 4 units.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace vgwin32

extern "C" HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  if (!item) return E_INVALIDARG;
  // A null delimiter adds nothing: "!" and "ab" give "!ab", null and "ab" give "ab".
  std::u16string display_name = delimiter ? std::u16string(delimiter) : std::u16string();
  display_name += item;
  *moniker = new vgwin32::ItemMoniker(std::move(display_name));
  return S_OK;
}
