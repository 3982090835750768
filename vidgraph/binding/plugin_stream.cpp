#include "plugin_stream.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "graph_streams.h"
#include "plugin_config.h"
#include "text.h"

namespace {

constexpr BOOL kTrue = static_cast<BOOL>(0xFFFFFFFF);

TPluginStreamInst& Instance(void* inst) { return *static_cast<TPluginStreamInst*>(inst); }

QWORD MillisecondsToBytes(const TPluginStreamInst& inst, int64_t ms) {
  return BASS_ChannelSeconds2Bytes(inst.Handle, static_cast<double>(ms) / 1000.0);
}

int64_t BytesToMilliseconds(const TPluginStreamInst& inst, QWORD bytes) {
  return static_cast<int64_t>(BASS_ChannelBytes2Seconds(inst.Handle, bytes) * 1000.0);
}

// The file's name as the host library gives it. When the host's flags lack BASS_UNICODE, the library
// answers with UTF-8 text and says so through the flag.
std::u16string AskFileName(BASSFILE file, DWORD flags) {
  BOOL unicode = (flags & BASS_UNICODE) ? TRUE : FALSE;
  const void* name = BassServiceEntry<BASS_SERVICE_GETFILENAME>(ServiceTable, BASS_SERVICE_GETFILENAME_ENTRY)(file, &unicode);
  if (!name) return {};
  if (unicode) return std::u16string(static_cast<const char16_t*>(name));
  return Utf8ToUtf16(static_cast<const char*>(name));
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

// A handle carried in a float arrives as the float's value; its low 32 bits name the window.
HWND WindowFromFloat(float value) { return static_cast<HWND>(static_cast<uint64_t>(RoundByMode(value)) & 0xFFFFFFFFu); }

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

HSTREAM CreatePluginStream(BASSFILE file, DWORD flags) {
  std::u16string name = AskFileName(file, flags);
  auto inst = std::make_unique<TPluginStreamInst>();
  int32_t index = StreamOpen(name, flags | BASS_STREAM_DECODE, VideoWindow.load(std::memory_order_relaxed));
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

DWORD PluginStreamProc(HSTREAM, void* buffer, DWORD length, void* user) {
  return BASS_ChannelGetData(static_cast<TPluginStreamInst*>(user)->MixChan, buffer, length);
}

void ReleaseStream(void* inst) {
  StreamClose(Instance(inst).StreamIndex);
  delete static_cast<TPluginStreamInst*>(inst);
}

QWORD QueryLength(void* inst, DWORD) {
  TPluginStreamInst& stream = Instance(inst);
  return MillisecondsToBytes(stream, StreamDurationMs(stream.StreamIndex));
}

void QueryInfo(void* inst, BASS_CHANNELINFO* info) {
  BASS_ChannelGetInfo(StreamOutChan(Instance(inst).StreamIndex), info);
}

BOOL CheckPosition(void* inst, QWORD position, DWORD mode) {
  if (mode != BASS_POS_BYTE) {
    SetBassError(BASS_ERROR_NOTAVAIL);
    return FALSE;
  }
  QWORD length = QueryLength(inst, BASS_POS_BYTE);
  if (static_cast<int64_t>(length) > static_cast<int64_t>(position)) return kTrue;
  SetBassError(BASS_ERROR_POSITION);
  return FALSE;
}

QWORD ApplyPosition(void* inst, QWORD position, DWORD) {
  TPluginStreamInst& stream = Instance(inst);
  StreamSeekMs(stream.StreamIndex, BytesToMilliseconds(stream, position));
  return position;
}

QWORD QueryPosition(void* inst, QWORD, DWORD) {
  TPluginStreamInst& stream = Instance(inst);
  return MillisecondsToBytes(stream, StreamPositionMs(stream.StreamIndex));
}

HSYNC AddSync(void*, DWORD, QWORD, SYNCPROC*, void*) { return 0xFFFFFFFF; }

void DropSync(void*, HSYNC) {}

BOOL HandleAttribute(void* inst, DWORD attribute, float* value, BOOL set) {
  const float given = *value;
  const int32_t index = Instance(inst).StreamIndex;
  switch (attribute) {
    case ATTRIB_PLAY:
      // The answer is FALSE whether the graph was run or paused.
      if (set) RoundByMode(given) > 0 ? StreamPlay(index) : StreamPause(index);
      return FALSE;
    case ATTRIB_POSITION:
      if (set) StreamSeekMs(index, static_cast<int64_t>(std::trunc(given)));
      else *value = static_cast<float>(StreamPositionMs(index));
      return kTrue;
    case ATTRIB_RESIZE:
      // Reading re-fits as well; nothing is written back.
      StreamsOnWindowSize(TMessage{WM_SIZE, 0, 0, 0}, WindowFromFloat(given));
      return kTrue;
    default:
      return FALSE;
  }
}

extern "C" const void* BASSplugin(DWORD face) {
  switch (face) {
    case 0: return &PluginInfo;
    case 1: return reinterpret_cast<const void*>(&CreatePluginStream);
    default: return nullptr;
  }
}
