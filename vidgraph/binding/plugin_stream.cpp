#include "plugin_stream.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "call_guard.h"
#include "graph_streams.h"
#include "plugin_config.h"
#include "utf_text.h"

namespace {

TPluginStreamInst& Instance(void* inst) { return *static_cast<TPluginStreamInst*>(inst); }

constexpr QWORD kFailedQuery = ~QWORD{0};

QWORD MillisecondsToBytes(const TPluginStreamInst& inst, int64_t ms) {
  return BASS_ChannelSeconds2Bytes(inst.Handle, static_cast<double>(ms) / 1000.0);
}

// Whole milliseconds of a count that may be out of range or not a number: converting those to an
// integer is undefined, so they give nothing.
std::optional<int64_t> TruncatedMilliseconds(double ms) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(ms) || ms >= kLimit || ms < -kLimit) return std::nullopt;
  return static_cast<int64_t>(ms);
}

std::optional<int64_t> BytesToMilliseconds(const TPluginStreamInst& inst, QWORD bytes) {
  return TruncatedMilliseconds(BASS_ChannelBytes2Seconds(inst.Handle, bytes) * 1000.0);
}

// A millisecond position a seek can reach: finite, and within what the graph's time can hold.
std::optional<int64_t> SeekableMilliseconds(float value) {
  std::optional<int64_t> ms = TruncatedMilliseconds(std::trunc(value));
  if (!ms || !MillisecondsToGraphTime(*ms)) return std::nullopt;
  return ms;
}

// The file's name as the host library gives it. When the host's flags lack BASS_UNICODE, the library
// answers with UTF-8 text and says so through the flag.
WString AskFileName(BASSFILE file, DWORD flags) {
  BOOL unicode = (flags & BASS_UNICODE) ? TRUE : FALSE;
  const void* name = BassServiceEntry<BASS_SERVICE_GETFILENAME>(ServiceTable, BASS_SERVICE_GETFILENAME_ENTRY)(file, &unicode);
  if (!name) return {};
  if (unicode) return WString(static_cast<const WCHAR*>(name));
  const std::u16string text = vgtext::Utf8ToUtf16(static_cast<const char*>(name));
  return WString(text.begin(), text.end());
}

// Closes what a half-made stream holds. The host library's error code that failed the stream is
// reported, not whatever tearing the graph down leaves behind.
HSTREAM AbandonStream(std::unique_ptr<TPluginStreamInst> inst) {
  int code = BASS_ErrorGetCode();
  StreamClose(inst->StreamIndex);
  SetBassError(code);
  return 0;
}

// Rounds under the processor's rounding mode (to nearest, halves to even unless the host changed it).
int64_t RoundByMode(float value) { return std::llrint(value); }

}  // namespace

const BASS_PLUGINFORM PluginFormats[1] = {{CTYPE_VIDEO, "Video", "*.avi;*.mov;*.flv;*.mkv;*.mp4"}};
const BASS_PLUGININFO PluginInfo = {0, 1, PluginFormats};
ADDON_FUNCTIONS PluginFunctions{};

void FillPluginFunctions() {
  PluginFunctions = ADDON_FUNCTIONS{};
  PluginFunctions.flags = 1;
  PluginFunctions.Free = ReleaseStream;
  PluginFunctions.GetLength = QueryLength;
  PluginFunctions.GetInfo = QueryInfo;
  PluginFunctions.CanSetPosition = CheckPosition;
  PluginFunctions.SetPosition = ApplyPosition;
  PluginFunctions.GetPosition = QueryPosition;
  PluginFunctions.SetSync = AddSync;
  PluginFunctions.RemoveSync = DropSync;
  PluginFunctions.Attribute = HandleAttribute;
}

namespace {

// CreatePluginStream's work. `index` is set as soon as a graph stream is open, so that the caller can
// close it when something thrown ends the work half way.
HSTREAM CreateStreamFor(BASSFILE file, DWORD flags, int32_t& index) {
  WString name = AskFileName(file, flags);
  auto inst = std::make_unique<TPluginStreamInst>();
  index = StreamOpen(name, flags | BASS_STREAM_DECODE, VideoWindow.load(std::memory_order_relaxed));
  if (index == 0) {
    SetBassError(StreamLastError());
    return 0;
  }
  inst->StreamIndex = index;
  inst->MixChan = StreamOutChan(index);

  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(inst->MixChan, &info)) return AbandonStream(std::move(inst));
  HSTREAM handle = BassServiceEntry<BASS_SERVICE_CREATESTREAM>(ServiceTable, BASS_SERVICE_CREATESTREAM_ENTRY)(
      info.freq, info.chans, flags, PluginStreamProc, inst.get(), &PluginFunctions);
  if (handle == 0) return AbandonStream(std::move(inst));
  inst->Handle = handle;
  inst.release();  // the host library hands it back to ReleaseStream
  BassServiceEntry<BASS_SERVICE_SETSTREAM>(ServiceTable, BASS_SERVICE_SETSTREAM_ENTRY)(file, handle);
  return handle;
}

}  // namespace

// Nothing thrown may reach the host: what was opened is closed again, and the open fails as a graph
// that could not be set up.
HSTREAM WINAPI CreatePluginStream(BASSFILE file, DWORD flags) {
  int32_t index = 0;
  return GuardCall<HSTREAM>(0, [&] { return CreateStreamFor(file, flags, index); },
                            [&] {
                              GuardVoid([&] { StreamClose(index); });
                              SetBassError(ERR_SETUP);
                            });
}

DWORD WINAPI PluginStreamProc(HSTREAM, void* buffer, DWORD length, void* user) {
  return GuardCall<DWORD>(0xFFFFFFFF, [&] {
    return BASS_ChannelGetData(static_cast<TPluginStreamInst*>(user)->MixChan, buffer, length);
  });
}

void WINAPI ReleaseStream(void* inst) {
  std::unique_ptr<TPluginStreamInst> owned(static_cast<TPluginStreamInst*>(inst));
  GuardVoid([&] { StreamClose(owned->StreamIndex); });
}

QWORD WINAPI QueryLength(void* inst, DWORD) {
  return GuardCall(kFailedQuery, [&] {
    TPluginStreamInst& stream = Instance(inst);
    return MillisecondsToBytes(stream, StreamDurationMs(stream.StreamIndex));
  });
}

void WINAPI QueryInfo(void* inst, BASS_CHANNELINFO* info) {
  GuardVoid([&] { BASS_ChannelGetInfo(StreamOutChan(Instance(inst).StreamIndex), info); });
}

// A position is refused when it is negative as a signed 64-bit number (no byte count of a stream is)
// or at or past the length.
BOOL WINAPI CheckPosition(void* inst, QWORD position, DWORD mode) {
  return GuardCall<BOOL>(FALSE, [&]() -> BOOL {
    if (mode != BASS_POS_BYTE) {
      SetBassError(BASS_ERROR_NOTAVAIL);
      return FALSE;
    }
    const auto length = static_cast<int64_t>(QueryLength(inst, BASS_POS_BYTE));
    const auto wanted = static_cast<int64_t>(position);
    if (wanted >= 0 && wanted < length) return kAllBitsTrue;
    SetBassError(BASS_ERROR_POSITION);
    return FALSE;
  });
}

// The requested position comes back whether or not the graph could seek; one whose milliseconds
// cannot be counted is not passed on.
QWORD WINAPI ApplyPosition(void* inst, QWORD position, DWORD) {
  return GuardCall(position, [&] {
    TPluginStreamInst& stream = Instance(inst);
    if (std::optional<int64_t> ms = BytesToMilliseconds(stream, position)) StreamSeekMs(stream.StreamIndex, *ms);
    return position;
  });
}

QWORD WINAPI QueryPosition(void* inst, QWORD, DWORD) {
  return GuardCall(kFailedQuery, [&] {
    TPluginStreamInst& stream = Instance(inst);
    return MillisecondsToBytes(stream, StreamPositionMs(stream.StreamIndex));
  });
}

HSYNC WINAPI AddSync(void*, DWORD, QWORD, SYNCPROC*, void*) { return 0xFFFFFFFF; }

void WINAPI DropSync(void*, HSYNC) {}

namespace {

BOOL HandleAttributeUnguarded(void* inst, DWORD attribute, float* value, BOOL set) {
  const float given = *value;
  const int32_t index = Instance(inst).StreamIndex;
  switch (attribute) {
    case ATTRIB_PLAY:
      // The answer is FALSE whether the graph was run or paused.
      if (set) RoundByMode(given) > 0 ? StreamPlay(index) : StreamPause(index);
      return FALSE;
    case ATTRIB_POSITION:
      if (!set) {
        *value = static_cast<float>(StreamPositionMs(index));
      } else if (std::optional<int64_t> ms = SeekableMilliseconds(given)) {
        StreamSeekMs(index, *ms);  // a large finite value clamps to the end in the graph
      } else {
        SetBassError(BASS_ERROR_ILLPARAM);  // not a number, infinite, or beyond the graph's time
        return FALSE;
      }
      return kAllBitsTrue;
    case ATTRIB_RESIZE:
      // Reading re-fits as well; nothing is written back.
      StreamsOnWindowSize(TMessage{WM_SIZE, 0, 0, 0}, WindowFromFloat(given));
      return kAllBitsTrue;
    default:
      return FALSE;
  }
}

}  // namespace

BOOL WINAPI HandleAttribute(void* inst, DWORD attribute, float* value, BOOL set) {
  return GuardCall<BOOL>(FALSE, [&] { return HandleAttributeUnguarded(inst, attribute, value, set); });
}

extern "C" const void* WINAPI BASSplugin(DWORD face) {
  switch (face) {
    case 0: return &PluginInfo;
    case 1: return reinterpret_cast<const void*>(&CreatePluginStream);
    default: return nullptr;
  }
}
