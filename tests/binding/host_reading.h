// Reading an add-on stream as a decoding host does, for the tests that load the whole module.
#pragma once

#include <chrono>
#include <vector>

#include "bass.h"

namespace bindingtest {

// Reads `frames` float stereo frames from `stream` as the running graph delivers them: empty reads
// are waited out, and fewer frames come back when the stream ends or `limit` passes first.
std::vector<float> ReadFloatStereo(HSTREAM stream, size_t frames, std::chrono::seconds limit);

}  // namespace bindingtest
