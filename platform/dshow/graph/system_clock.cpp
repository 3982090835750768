#include "system_clock.h"

#include "tbc_system_clock.h"

namespace dshow::graph {

ComPtr<IReferenceClock> MakeSystemClock() {
  HRESULT hr = S_OK;
  auto* clock = new TBCSystemClock("graph system clock", nullptr, &hr);
  // The clock is born with no reference; the interface pointer takes the first one.
  ComPtr<IReferenceClock> reference;
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reference.PutVoid());
  if (FAILED(hr)) return nullptr;  // releasing the only reference deletes it
  return reference;
}

}  // namespace dshow::graph
