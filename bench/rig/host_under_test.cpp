/*
 * Plays the rig's clips through BASS and prints the times of the steps that the rig measures from.
 * RunHostUnderTest goes through set-up, opening, Play, seeks and holds in that order, and tears
 * down at the end whether or not they succeeded. The main thread chooses the channel and the
 * output's thread pulls sound from it in Feed, with the atomic fed_channel between them. The
 * options arrive as eleven positional words, so HostArguments and ParseHostArguments must change
 * together.
 */
#include "host_under_test.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bass.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "mono_clock.h"
#include "vidgraph.h"
#include "clip.h"

namespace rig {
namespace {

// What the output's feed procedure reads: the mixer (kDemo) or the add-on stream (kOutput); 0
// until there is one. Set by the main thread, read by the output's thread.
std::atomic<DWORD> fed_channel{0};

// Runs on the output's thread and returns the number of bytes written to `buffer`. The float flag
// travels in the upper bits of the length. BASS reports an error as DWORD(-1), which would read as
// a huge byte count, so it becomes 0.
DWORD Feed(void* buffer, DWORD length, void*) {
  const DWORD channel = fed_channel.load();
  if (!channel) return 0;
  const DWORD got = BASS_ChannelGetData(channel, buffer, length | BASS_DATA_FLOAT);
  return got == DWORD(-1) ? 0 : got;
}

// A negative `frame` leaves the third field out; frame 0 is a real seek target and is printed.
void Note(const char* what, int64_t ns, int frame = -1) {
  if (frame < 0) {
    std::printf("%s %lld\n", what, static_cast<long long>(ns));
  } else {
    std::printf("%s %lld %d\n", what, static_cast<long long>(ns), frame);
  }
  // Standard output is block-buffered when it is a pipe, so without the flush the lines would be
  // lost if the process died early.
  std::fflush(stdout);
}

// Call it straight after the failing call, since BASS keeps the code of the latest one. It returns
// false so that callers can return its result, and writes to stderr to keep the event lines on
// stdout parseable.
bool Fail(const char* step) {
  std::fprintf(stderr, "host: %s failed with BASS error %d\n", step, BASS_ErrorGetCode());
  return false;
}

// Built from the program's own location, not the working directory: a program in build/bench loads
// build/bin/libvidgraph.so.
std::string AddOnPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "bin" / "libvidgraph.so").string();
}

// The host library, the add-on and a started output, as the demo's form sets them up.
bool SetUpHost(HostWay way, uint32_t first_window, HSTREAM* mixer) {
  // Device 0 is BASS's "no sound" device: what is heard goes through the WASAPI output below.
  if (!BASS_Init(0, 44100, 0, first_window, nullptr)) return Fail("BASS_Init");
  if (!BASS_PluginLoad(AddOnPath().c_str(), 0)) return Fail("loading the add-on");
  // Zero rate and channels leave the format to the device, so the mixer is made from what
  // BASS_WASAPI_GetInfo then reports.
  if (!BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0.0f, Feed, nullptr)) return Fail("BASS_WASAPI_Init");
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  // With kOutput the mixer stays 0 and Feed returns nothing until OpenStreams names the stream.
  if (way == HostWay::kDemo) {
    *mixer = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (!*mixer) return Fail("creating the mixer");
    fed_channel = *mixer;
  }
  if (!BASS_WASAPI_Start()) return Fail("starting the output");
  return true;
}

bool OpenStreams(const HostOptions& options, HSTREAM mixer, std::vector<HSTREAM>* streams) {
  Note("open", MonotonicNs());
  for (uint32_t window : options.windows) {
    // The window is a library-wide setting, not an argument of the create call, so it has to be
    // set before each stream is opened.
    if (!BASS_SetConfig(CONFIG_VIDEOWINDOW, window)) return Fail("naming the video window");
    // The count of streams opened so far is this window's index, so it must be read before the
    // push_back.
    const std::string& clip = options.clips.ForWindow(streams->size());
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, clip.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (!stream) return Fail("opening the clip");
    // Listed before the steps that can still fail, so that TearDown frees it.
    streams->push_back(stream);
    // Feed reads one channel, so without a mixer the first window's stream is the only one opened.
    if (options.way == HostWay::kOutput) {
      fed_channel = stream;
      break;
    }
    if (!BASS_Mixer_StreamAddChannel(mixer, stream, 0)) return Fail("adding the clip to the mixer");
    if (streams->size() > 1) BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, kOtherStreamsVolume);
  }
  return true;
}

// One time stands for all streams: it is taken before the first is set going.
void Play(const std::vector<HSTREAM>& streams) {
  Note("play", MonotonicNs());
  for (HSTREAM stream : streams) BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
}

bool Seek(HSTREAM stream, int frame) {
  Note("seek", MonotonicNs(), frame);
  // Frame 45 at 30 frames a second is 1.5 s, which BASS turns into a byte position in the stream's
  // own format.
  const QWORD bytes = BASS_ChannelSeconds2Bytes(stream, double(frame) / kClipFps);
  return BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE) || Fail("seeking");
}

// Holds the output for `hold_ms` every `hold_every_ms` until `end_ns`, as a host's pause does.
void HoldOutput(const HostOptions& options, int64_t end_ns) {
  const int64_t hold_ns = int64_t(options.hold_ms) * 1'000'000;
  // Holds follow a fixed timetable, so a late wake-up does not push back the next. With 1000 ms
  // every 5000 ms they start 5 s, 11 s and 17 s after the call. One that would not finish before
  // `end_ns` is not begun, so the output is left running.
  for (int64_t next_ns = MonotonicNs() + int64_t(options.hold_every_ms) * 1'000'000; next_ns + hold_ns < end_ns;
       next_ns += int64_t(options.hold_every_ms) * 1'000'000 + hold_ns) {
    SleepUntilNs(next_ns);
    Note("hold", MonotonicNs());
    BASS_WASAPI_Stop(FALSE);
    SleepUntilNs(next_ns + hold_ns);
    Note("resume", MonotonicNs());
    BASS_WASAPI_Start();
  }
}

// Waits until `stream` has been heard to its end, or until `end_ns`. The position is taken as the
// end once it is within `kEndMargin` of it, and the wait then lasts that margin more: the clip's
// last picture is due a frame (33 ms) before its sound ends, and a host that left at once would take
// it down before it was shown.
void WaitForEnd(HSTREAM stream, int64_t end_ns) {
  constexpr double kEndMargin = 0.05;  // seconds
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  const QWORD margin = BASS_ChannelSeconds2Bytes(stream, kEndMargin);
  // The margin is added to the position, not taken from the length: these are unsigned, and a clip
  // shorter than the margin would wrap around.
  while (BASS_ChannelGetPosition(stream, BASS_POS_BYTE) + margin < length && MonotonicNs() < end_ns) {
    SleepUntilNs(MonotonicNs() + 20'000'000);
  }
  SleepUntilNs(std::min(end_ns, MonotonicNs() + int64_t(kEndMargin * 1e9)));
}

// The output is stopped and freed first, so that Feed is no longer reading a stream when it is
// freed. BASS_Free comes last, as the streams belong to the library.
void TearDown(const std::vector<HSTREAM>& streams) {
  BASS_WASAPI_Stop(TRUE);
  fed_channel = 0;
  BASS_WASAPI_Free();
  for (HSTREAM stream : streams) BASS_StreamFree(stream);
  BASS_Free();
}

// {12, 90} gives "12,90"; an empty list gives an empty string.
std::string JoinNumbers(const auto& numbers) {
  std::string text;
  for (const auto number : numbers) {
    if (!text.empty()) text.append(",");
    text.append(std::to_string(number));
  }
  return text;
}

// Appends to `numbers`, and on a bad item leaves those before it in place. Empty text succeeds
// with nothing added, which is why the caller checks the windows for emptiness itself.
template <typename Number>
bool ParseNumbers(const std::string& text, std::vector<Number>* numbers) {
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      numbers->push_back(Number(std::stoll(item)));
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

// `options.windows` must not be empty, or at(0) throws; ParseHostArguments refuses such a list.
int RunHostUnderTest(const HostOptions& options) {
  HSTREAM mixer = 0;
  std::vector<HSTREAM> streams;
  bool ok = SetUpHost(options.way, options.windows.at(0), &mixer);
  // Taken after set-up, so the library's start-up does not eat into `play_after_ms` or `seconds`.
  const int64_t open_ns = MonotonicNs();
  ok = ok && OpenStreams(options, mixer, &streams);
  if (ok) {
    SleepUntilNs(open_ns + int64_t(options.play_after_ms) * 1'000'000);
    Play(streams);
    int64_t next_ns = MonotonicNs();
    for (int frame : options.seek_frames) {
      next_ns += int64_t(options.seek_interval_ms) * 1'000'000;
      SleepUntilNs(next_ns);
      // After a failed seek the later ones are skipped, but the process still runs its full time
      // and then exits with 1.
      ok = ok && Seek(streams.front(), frame);
    }
    const int64_t end_ns = open_ns + int64_t(options.seconds) * 1'000'000'000;
    // Returns after the last hold that fits, often before `end_ns`, so one of the waits below
    // still follows.
    if (options.hold_ms > 0) HoldOutput(options, end_ns);
    if (options.until_end) {
      WaitForEnd(streams.front(), end_ns);
    } else {
      SleepUntilNs(end_ns);
    }
  }
  TearDown(streams);
  return ok ? 0 : 1;
}

// Defaults with window 7 give: demo, the two clips, 7, 0, 60, -, 3000, 0, 0, for-seconds. The dash
// stands for no seeks.
std::vector<std::string> HostArguments(const HostOptions& options) {
  return {options.way == HostWay::kDemo ? "demo" : "output", options.clips.first, options.clips.others,
          JoinNumbers(options.windows), std::to_string(options.play_after_ms), std::to_string(options.seconds),
          options.seek_frames.empty() ? "-" : JoinNumbers(options.seek_frames),
          std::to_string(options.seek_interval_ms), std::to_string(options.hold_ms),
          std::to_string(options.hold_every_ms), options.until_end ? "until-end" : "for-seconds"};
}

// On false `options` may be partly filled, so use it only after true.
bool ParseHostArguments(const std::vector<std::string>& words, HostOptions* options) {
  if (words.size() != 11 || (words[0] != "demo" && words[0] != "output")) return false;
  if (words[10] != "until-end" && words[10] != "for-seconds") return false;
  options->until_end = words[10] == "until-end";
  options->way = words[0] == "demo" ? HostWay::kDemo : HostWay::kOutput;
  options->clips = WindowClips(words[1], words[2]);
  try {
    options->play_after_ms = std::stoi(words[4]);
    options->seconds = std::stoi(words[5]);
    options->seek_interval_ms = std::stoi(words[7]);
    options->hold_ms = std::stoi(words[8]);
    options->hold_every_ms = std::stoi(words[9]);
  } catch (const std::exception&) {
    return false;
  }
  // The lists are appended to, so `options` should come in with both empty. The dash is tested
  // first because ParseNumbers would reject it.
  return ParseNumbers(words[3], &options->windows) && !options->windows.empty() &&
         (words[6] == "-" || ParseNumbers(words[6], &options->seek_frames));
}

}  // namespace rig
