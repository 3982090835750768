// MonikerEnumerator: walks a fixed list of monikers, the names that were running when the list was
// taken.
//
// Owns a reference to each moniker through a list shared with its clones. The cursor belongs to one
// enumerator and is not locked: use one enumerator from one thread at a time, as with any COM
// enumerator; clones may go to other threads.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "com_ptr.h"
#include "win32.h"

namespace vgwin32 {

class MonikerEnumerator final : public IEnumMoniker {
 public:
  using List = std::vector<ComPtr<IMoniker>>;
  explicit MonikerEnumerator(std::shared_ptr<const List> monikers, size_t position = 0);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // S_OK when `count` monikers were fetched, S_FALSE when the list ended first.
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMoniker** copy) override;

 private:
  ~MonikerEnumerator() = default;

  std::atomic<ULONG> references_{1};
  const std::shared_ptr<const List> monikers_;
  size_t position_;
};

}  // namespace vgwin32
