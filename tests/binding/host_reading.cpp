/*
 * Collects partial reads in one preallocated buffer, then trims it to the floats received.
 */
#include "host_reading.h"

#include <thread>

namespace bindingtest {

std::vector<float> ReadFloatStereo(HSTREAM stream, size_t frames, std::chrono::seconds limit) {
  std::vector<float> audio(frames * 2);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got < audio.size() && std::chrono::steady_clock::now() < deadline) {
    DWORD bytes = BASS_ChannelGetData(stream, audio.data() + got, DWORD((audio.size() - got) * sizeof(float)));
    // Checked before `got` grows: divided by 4, this error value would count as 1073741823 floats.
    if (bytes == 0xFFFFFFFF) break;
    got += bytes / sizeof(float);
    if (bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  audio.resize(got);
  return audio;
}

}  // namespace bindingtest
