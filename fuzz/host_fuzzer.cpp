// libFuzzer target: arbitrary bytes as a media file through the host's path, with the add-on loaded
// from the folder of this program. Slow (the graph plays in real time), so runs use a short cap.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vgfuzz::QuietFfmpeg();
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) std::abort();
  std::string folder(self);
  folder.resize(folder.rfind('/'));
  if (!vgfuzz::SetUpHost(folder + "/libvidgraph.so")) {
    std::fprintf(stderr, "host_fuzzer: the add-on did not load from %s\n", folder.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vgfuzz::FeedHost(data, size);
  return 0;
}
