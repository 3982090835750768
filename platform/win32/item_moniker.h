// ItemMoniker: a moniker that names an object by text, delimiter + item ("!FilterGraph ... pid ...").
//
// Owns a copy of its display name. Immutable after construction, so any thread may call it; its
// lifetime follows its reference count.
#pragma once

#include <string>

#include "com_object.h"

namespace vgwin32 {

class ItemMoniker final : public ComObject<IMoniker> {
 public:
  explicit ItemMoniker(std::u16string display_name);

  HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) override;

 private:
  const std::u16string display_name_;
};

// A copy of `text` in memory from CoTaskMemAlloc; null when out of memory.
LPOLESTR CopyToTaskMem(const std::u16string& text);

}  // namespace vgwin32
