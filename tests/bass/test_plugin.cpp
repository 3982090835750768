// A BASS plug-in module for the tests: it reports every call that BASS makes into it to the
// observer that the test installs, and serves files by the end of their names (test_plugin.h).
// Built twice: module A (accepts the test files) and module B (TEST_PLUGIN_REFUSE_ALL: refuses
// everything with its own code).
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>

#include "bass_addon.h"
#include "test_plugin.h"
#include "thread_annotations.h"
#include "utf_text.h"

#define EXPORT extern "C" VG_EXPORT

namespace {

#ifdef TEST_PLUGIN_REFUSE_ALL
constexpr bool kRefuseAll = true;
#else
constexpr bool kRefuseAll = false;
#endif

// Filled by Attach while the module loads; each service lookup below goes through it, so none may
// come earlier.
const void* g_table = nullptr;
DWORD g_config_value = 0;

void Report(const std::string& event) { TestPluginLog_Report(event.c_str()); }

void SetError(int code) { BassServiceEntry<BASS_SERVICE_SETERROR>(g_table, BASS_SERVICE_SETERROR_ENTRY)(code); }

enum class Kind { kTone, kOverrun, kTooMuch };

// State of one stream. CreateStream allocates it, BASS hands it back as the user pointer to
// StreamProc and the slots, and SlotFree deletes it. The mutex covers the call count only, not
// position or stored.
struct Instance {
  Kind kind;
  QWORD position = 0;  // bytes given out (or set)
  float stored = 0;
  vg::Mutex calls_mutex;
  std::condition_variable_any called;
  long proc_calls GUARDED_BY(calls_mutex) = 0;
};

// Waits until the stream's procedure is called once more, for at most kTestWaitMs.
bool WaitForRead(Instance* inst) {
  // One deadline for the whole wait, so a spurious wake-up does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWaitMs);
  vg::MutexLock lock(inst->calls_mutex);
  const long before = inst->proc_calls;
  while (inst->proc_calls == before)
    if (inst->called.wait_until(lock, deadline) == std::cv_status::timeout) break;
  // Decided by the count and not by the timeout, so a call that arrives right at the deadline
  // still counts.
  return inst->proc_calls > before;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One DWORD is read from or written to value, depending on the SET flag. Options of others get
// FALSE, and success is -1, a BOOL with all bits set.
BOOL CALLBACK ConfigProc(DWORD option, DWORD flags, void* value) {
  Report("config option=" + std::to_string(option) + " flags=" + std::to_string(flags));
  if (option != kTestConfigOption) return FALSE;
  if (flags & BASS_CONFIGPROC_SET) g_config_value = *static_cast<DWORD*>(value);
  else *static_cast<DWORD*>(value) = g_config_value;
  return -1;
}

DWORD CALLBACK StreamProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* inst = static_cast<Instance*>(user);
  Report("proc length=" + std::to_string(length));
  {
    vg::MutexLock lock(inst->calls_mutex);
    ++inst->proc_calls;
  }
  inst->called.notify_all();
  // Both misbehaving kinds answer without writing to the buffer; the call has been counted and
  // reported by then.
  if (inst->kind == Kind::kOverrun) return 0xFFFFFFFF;
  if (inst->kind == Kind::kTooMuch) return length + 4;
  // The min keeps the unsigned subtraction from wrapping if the position lies past the end.
  QWORD left = kTestToneBytes - std::min<QWORD>(inst->position, kTestToneBytes);
  // Whole stereo frames of 4 bytes only: a request for 1003 bytes yields at most 1000.
  DWORD bytes = static_cast<DWORD>(std::min<QWORD>(length - length % 4, left));
  auto* samples = static_cast<int16_t*>(buffer);
  for (DWORD i = 0; i < bytes / 4; ++i) {
    // Time follows from the byte position, so the sine keeps its phase across blocks and after a
    // seek: byte 88200 is frame 22050, or 0.5 s.
    double t = double(inst->position / 4 + i) / kTestToneRate;
    auto value = static_cast<int16_t>(std::lrint(16384 * std::sin(2 * M_PI * kTestToneHz * t)));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  inst->position += bytes;
  // The end flag is combined with the byte count, so the last block delivers its data and ends the
  // stream in one answer.
  return inst->position >= kTestToneBytes ? (bytes | BASS_STREAMPROC_END) : bytes;
}

void CALLBACK SlotFree(void* user) {
  Report("free");
  delete static_cast<Instance*>(user);
}

QWORD CALLBACK SlotGetLength(void*, DWORD mode) {
  Report("length mode=" + std::to_string(mode));
  return kTestToneBytes;
}

void CALLBACK SlotGetInfo(void*, BASS_CHANNELINFO* info) {
  Report("info freq=" + std::to_string(info->freq));
  info->ctype = 0x90001;
}

BOOL CALLBACK SlotCanSetPosition(void*, QWORD pos, DWORD mode) {
  Report("check pos=" + std::to_string(pos) + " mode=" + std::to_string(mode));
  // The mode is checked before the position, so a foreign mode gives NOTAVAIL even when the
  // position is also out of range. The length itself is refused: 176399 passes, 176400 does not.
  if (mode != BASS_POS_BYTE) {
    SetError(BASS_ERROR_NOTAVAIL);
    return FALSE;
  }
  if (pos >= kTestToneBytes) {
    SetError(BASS_ERROR_POSITION);
    return FALSE;
  }
  return -1;
}

QWORD CALLBACK SlotSetPosition(void* user, QWORD pos, DWORD mode) {
  Report("set pos=" + std::to_string(pos) + " mode=" + std::to_string(mode));
  auto* inst = static_cast<Instance*>(user);
  // Answers only after StreamProc has run once more. If the caller held back StreamProc until the
  // seek returned, this would end in the timeout after 2000 ms, with the position unchanged.
  if (pos == kTestWaitingPosition) {
    const bool read = WaitForRead(inst);
    Report("set pos=" + std::to_string(pos) + " done");
    if (!read) {
      SetError(BASS_ERROR_TIMEOUT);
      return ~QWORD{0};
    }
  }
  inst->position = pos;
  return pos;
}

QWORD CALLBACK SlotGetPosition(void* user, QWORD pos, DWORD mode) {
  Report("position pos=" + std::to_string(pos) + " mode=" + std::to_string(mode));
  return static_cast<Instance*>(user)->position + 1;  // distinct from BASS's own count
}

BOOL CALLBACK SlotAttribute(void* user, DWORD attrib, float* value, BOOL set) {
  char text[96];
  // The value is read for the report on gets as well, so it must point to a valid float in both
  // directions.
  std::snprintf(text, sizeof text, "attribute %u set=%d value=%g", unsigned(attrib), set ? 1 : 0, double(*value));
  Report(text);
  auto* inst = static_cast<Instance*>(user);
  if (attrib == kTestAttribStored) {
    if (set) inst->stored = *value;
    else *value = inst->stored;
    return -1;
  }
  if (attrib == kTestAttribWaitForRead && set) {
    const bool read = WaitForRead(inst);
    Report("attribute " + std::to_string(attrib) + " done");
    if (read) return -1;
    SetError(BASS_ERROR_TIMEOUT);
    return FALSE;
  }
  // Only this attribute sets a code of its own; an unknown one gets FALSE with the error code left
  // alone.
  if (attrib == kTestAttribRefused) SetError(kTestAttribRefusedCode);
  return FALSE;
}

// Filled by position, so an unused slot has to stay in place as nullptr.
const ADDON_FUNCTIONS kFunctions = {1, &SlotFree, &SlotGetLength, nullptr, nullptr, &SlotGetInfo,
                                    &SlotCanSetPosition, &SlotSetPosition, &SlotGetPosition, nullptr,
                                    nullptr, nullptr, nullptr, &SlotAttribute};

std::string AskName(BASSFILE file, BOOL ask_unicode) {
  // Goes in as the wanted encoding and comes back as the one delivered, which may differ; the text
  // is therefore decoded by the answer and not by the request.
  BOOL unicode = ask_unicode;
  const void* name = BassServiceEntry<BASS_SERVICE_GETFILENAME>(g_table, BASS_SERVICE_GETFILENAME_ENTRY)(file, &unicode);
  std::string text = !name ? "(null)"
                     : unicode ? vgtext::Utf16ToUtf8(static_cast<const char16_t*>(name))
                               : std::string(static_cast<const char*>(name));
  Report(std::string("name asked=") + (ask_unicode ? "utf16" : "utf8") + " got=" + (unicode ? "utf16" : "utf8") +
         " " + text);
  return text;
}

HSTREAM CALLBACK CreateStream(BASSFILE file, DWORD flags) {
  Report("create flags=" + std::to_string(flags));
  // The name is asked for twice, first in the encoding that the flags announce and then in the
  // other. Only the first answer picks the kind; the second is there for its report. Both come
  // before any refusal, so module B reports them too.
  std::string name = AskName(file, (flags & BASS_UNICODE) ? -1 : FALSE);
  AskName(file, (flags & BASS_UNICODE) ? FALSE : -1);
  if (kRefuseAll) {
    SetError(2002);
    return 0;
  }
  Kind kind;
  if (EndsWith(name, ".tone")) kind = Kind::kTone;
  else if (EndsWith(name, ".overrun")) kind = Kind::kOverrun;
  else if (EndsWith(name, ".toomuch")) kind = Kind::kTooMuch;
  else {
    SetError(2004);
    return 0;
  }
  auto* inst = new Instance{kind};
  // From success on, the stream owns inst and SlotFree deletes it. On failure no stream holds it,
  // so it is deleted here, and the error code is left as the service set it.
  HSTREAM handle = BassServiceEntry<BASS_SERVICE_CREATESTREAM>(g_table, BASS_SERVICE_CREATESTREAM_ENTRY)(
      kTestToneRate, 2, flags, &StreamProc, inst, &kFunctions);
  if (!handle) {
    delete inst;
    return 0;
  }
  BassServiceEntry<BASS_SERVICE_SETSTREAM>(g_table, BASS_SERVICE_SETSTREAM_ENTRY)(file, handle);
  return handle;
}

const BASS_PLUGINFORM kFormats[] = {{0x90001, "Test", "*.tone"}};
const BASS_PLUGININFO kInfo = {0, 1, kFormats};

// Runs during the loading of the module, before BASSplugin can be called. The table must be
// fetched first, as the registration is itself looked up in it.
__attribute__((constructor)) void Attach() {
  g_table = BASS_GetConfigPtr(BASS_CONFIG_ADDON);
  BassServiceEntry<BASS_SERVICE_REGISTERPLUGIN>(g_table, BASS_SERVICE_REGISTERPLUGIN_ENTRY)(&ConfigProc, 0);
}

// Takes back the registration made in Attach, with 1 in place of 0, while ConfigProc is still in
// memory.
__attribute__((destructor)) void Detach() {
  BassServiceEntry<BASS_SERVICE_REGISTERPLUGIN>(g_table, BASS_SERVICE_REGISTERPLUGIN_ENTRY)(&ConfigProc, 1);
  Report("unload");
}

}  // namespace

// Face 0 is answered with the format list and face 1 with the creation procedure; any other face
// gets null. The list is static because the caller receives a bare pointer to it.
EXPORT const void* CALLBACK BASSplugin(DWORD face) {
  Report("query face=" + std::to_string(face));
  if (face == 0) return &kInfo;
  if (face == 1) return reinterpret_cast<const void*>(&CreateStream);
  return nullptr;
}
