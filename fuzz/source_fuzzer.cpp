// libFuzzer target: arbitrary bytes as a media file through the file source alone (fast).
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vgfuzz::QuietFfmpeg();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vgfuzz::FeedSource(data, size);
  return 0;
}
