/* A host written in C99 against the installed headers: loads the add-on, checks that a file that is
 * not media is refused with the add-on's code, then opens a clip, runs it and reads two seconds of
 * its audio. Usage: c_host ADDON_PATH MEDIA_FILE NOT_MEDIA_FILE */
#define _POSIX_C_SOURCE 199309L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "bass.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "vidgraph.h"

static void SleepMs(long ms) {
  struct timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, NULL);
}

/* Reads up to `count` floats of a running stream within ten seconds; returns how many arrived. */
static size_t ReadAudio(HSTREAM stream, float* audio, size_t count) {
  size_t got = 0;
  int waited_ms = 0;
  while (got < count && waited_ms < 10000) {
    DWORD bytes = BASS_ChannelGetData(stream, audio + got, (DWORD)((count - got) * sizeof(float)));
    if (bytes == (DWORD)-1) break;
    got += bytes / sizeof(float);
    if (bytes == 0) {
      SleepMs(10);
      waited_ms += 10;
    }
  }
  return got;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s ADDON_PATH MEDIA_FILE NOT_MEDIA_FILE\n", argv[0]);
    return 2;
  }
  if (!BASS_Init(0, 44100, 0, 0, NULL) || !BASS_PluginLoad(argv[1], 0)) {
    fprintf(stderr, "BASS: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_SetConfig(CONFIG_VIDEOWINDOW, 0);

  if (BASS_StreamCreateFile(FALSE, argv[3], 0, 0, BASS_STREAM_DECODE) != 0 ||
      BASS_ErrorGetCode() != ERR_RENDER) {
    fprintf(stderr, "not media: error %d, expected %d\n", BASS_ErrorGetCode(), ERR_RENDER);
    return 1;
  }

  HSTREAM stream = BASS_StreamCreateFile(FALSE, argv[2], 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!stream) {
    fprintf(stderr, "BASS: %d\n", BASS_ErrorGetCode());
    return 1;
  }
  BASS_CHANNELINFO info;
  BASS_ChannelGetInfo(stream, &info);
  double length = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));
  printf("%u Hz, %u channels, %.2f s\n", (unsigned)info.freq, (unsigned)info.chans, length);

  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  size_t count = (size_t)info.freq * info.chans * 2;
  float* audio = malloc(count * sizeof(float));
  if (!audio) return 1;
  size_t got = ReadAudio(stream, audio, count);
  double sum = 0;
  for (size_t i = 0; i < got; ++i) sum += (double)audio[i] * audio[i];
  printf("read %.2f s of audio, level %.3f\n", (double)got / (info.freq * info.chans),
         got ? sqrt(sum / (double)got) : 0.0);
  free(audio);

  BASS_StreamFree(stream);
  BASS_Free();
  return 0;
}
