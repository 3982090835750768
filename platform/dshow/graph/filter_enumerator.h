// FilterEnumerator: IEnumFilters over the filters of a graph as they were when it was made.
//
// Owns a reference to each filter of its snapshot and its own position. Its lifetime follows its
// reference count. Threads: one thread at a time, like any enumerator; clones are independent.
#pragma once

#include <atomic>
#include <vector>

#include "com_ptr.h"
#include "dshow.h"

namespace dshow::graph {

class FilterEnumerator final : public IEnumFilters {
 public:
  explicit FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position = 0);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // S_OK when `count` filters were handed out, S_FALSE when fewer (the end was reached).
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFilters** copy) override;

 private:
  ~FilterEnumerator() = default;

  std::atomic<ULONG> references_{1};
  const std::vector<ComPtr<IBaseFilter>> filters_;
  size_t position_;
};

}  // namespace dshow::graph
