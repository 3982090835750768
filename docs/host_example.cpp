// A minimal host: loads the add-on, opens a media file as a decoding stream, runs its graph and reads
// two seconds of its audio. Usage: host_example ADDON_PATH MEDIA_FILE
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "bass.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDON_PATH MEDIA_FILE\n", argv[0]);
    return 2;
  }
  // Device 0 is the no-sound device: decoding channels work without a sound card.
  if (!BASS_Init(0, 44100, 0, 0, nullptr) || !BASS_PluginLoad(argv[1], 0)) {
    std::fprintf(stderr, "BASS: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfig(0x90001, 0);  // CONFIG_VIDEOWINDOW: an X11 window id for the picture, 0 for none
  HSTREAM stream = BASS_StreamCreateFile(FALSE, argv[2], 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!stream) {
    std::fprintf(stderr, "BASS: %d\n", BASS_ErrorGetCode());  // 2001-2005: the add-on's codes
    return 1;
  }
  BASS_CHANNELINFO info;
  BASS_ChannelGetInfo(stream, &info);
  double length = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));
  std::printf("%u Hz, %u channels, %.2f s\n", info.freq, info.chans, length);

  BASS_ChannelSetAttribute(stream, 0x90001, 1.0f);  // ATTRIB_PLAY: run the graph
  // The graph delivers audio in real time; an empty read means "not yet", not "ended".
  std::vector<float> audio(info.freq * info.chans * 2);
  size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < audio.size() && std::chrono::steady_clock::now() < deadline) {
    DWORD bytes = BASS_ChannelGetData(stream, audio.data() + got, DWORD((audio.size() - got) * sizeof(float)));
    if (bytes == 0xFFFFFFFF) break;
    got += bytes / sizeof(float);
    if (bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  double sum = 0;
  for (size_t i = 0; i < got; ++i) sum += audio[i] * audio[i];
  std::printf("read %.2f s of audio, level %.3f\n", double(got) / (info.freq * info.chans),
              got ? std::sqrt(sum / got) : 0.0);

  BASS_StreamFree(stream);  // closes the graph
  BASS_Free();
  return 0;
}
