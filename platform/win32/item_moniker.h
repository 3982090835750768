// ItemMoniker: a moniker that names an object by text, delimiter + item ("!FilterGraph ... pid ...").
//
// Owns a copy of its display name. Immutable after construction, so any thread may call it; its
// lifetime follows its reference count.
#pragma once

#include <atomic>
#include <string>

#include "win32.h"

namespace vgwin32 {

class ItemMoniker final : public IMoniker {
 public:
  explicit ItemMoniker(std::u16string display_name);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) override;

 private:
  ~ItemMoniker() = default;

  std::atomic<ULONG> references_{1};
  const std::u16string display_name_;
};

// A copy of `text` in memory from CoTaskMemAlloc; null when out of memory.
LPOLESTR CopyToTaskMem(const std::u16string& text);

}  // namespace vgwin32
