#include "stream_registry.h"

#include <cmath>
#include <vector>

#include "graph_streams.h"

namespace {

constexpr int32_t kGrowth = 10;

// Made at load by MainUnitInitialize and released at unload by MainUnitFinalize, which own it. A
// plain pointer rather than a static object with a destructor: at process exit the static objects'
// destructors run before the loader calls the module's destructor function, which would then find
// the array already gone. The graph streams in the slots belong to the registry from StreamNew to
// StreamDelete; those still open at unload are left behind (see MainUnitFinalize).
std::vector<TVxStream*>* StreamSlots = nullptr;
int32_t StreamCounter = 0;
int32_t LastOpenError = 0;

}  // namespace

bool StreamIsValid(int32_t index) {
  return StreamSlots && index >= 0 && index < int32_t(StreamSlots->size()) && (*StreamSlots)[index] != nullptr;
}

int32_t StreamNew() {
  ++StreamCounter;
  if (int32_t(StreamSlots->size()) - 1 <= StreamCounter) StreamSlots->resize(StreamSlots->size() + kGrowth, nullptr);
  (*StreamSlots)[StreamCounter] = new TVxStream();
  return StreamCounter;
}

void StreamDelete(int32_t index) {
  if (!StreamIsValid(index)) return;
  TVxStream* stream = (*StreamSlots)[index];
  (*StreamSlots)[index] = nullptr;
  delete stream;
}

TVxStream& StreamAt(int32_t index) { return *(*StreamSlots)[index]; }

int32_t StreamSlotCount() { return StreamSlots ? int32_t(StreamSlots->size()) : 0; }

void SetLastOpenError(int32_t code) { LastOpenError = code; }

int32_t StreamLastError() { return LastOpenError; }

void StreamsOnWindowSize(const TMessage& message, HWND window) {
  if (message.Msg != WM_SIZE) return;
  for (int32_t index = 0; index < StreamSlotCount(); ++index) {
    if (!StreamIsValid(index)) continue;
    TVxStream& stream = StreamAt(index);
    if (stream.ClipWnd == window || WindowFromFloat(static_cast<float>(IdFromWindow(stream.ClipWnd))) == window) stream.ShowVideo();
  }
}

bool OtherStreamShowsIn(HWND window, const TVxStream* except) {
  if (window == 0) return false;
  for (int32_t index = 0; index < StreamSlotCount(); ++index) {
    if (StreamIsValid(index) && &StreamAt(index) != except && StreamAt(index).ClipWnd == window) return true;
  }
  return false;
}

HWND WindowFromFloat(float value) { return WindowFromId(static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value)) & 0xFFFFFFFFu)); }

void MainUnitInitialize() {
  StreamCounter = 0;
  LastOpenError = 0;
  StreamSlots = new std::vector<TVxStream*>();
}

// Graph streams still open are neither closed nor freed, only forgotten: the host library frees a
// plug-in's streams before it unloads the module, and tearing a graph down from the loader's
// destructor could wait on streaming and painter threads that the loader holds up. Their memory and
// threads go with the process.
void MainUnitFinalize() {
  delete StreamSlots;
  StreamSlots = nullptr;
}
