#include "debug_recorder.h"

#include <cwchar>
#include <map>

// OutputDebugStringW raises an exception for a debugger to see the text: DBG_PRINTEXCEPTION_WIDE_C
// with the UTF-16 text and an ANSI copy (Windows 10 on), or DBG_PRINTEXCEPTION_C with the ANSI text
// alone (earlier systems and Wine 8, whose OutputDebugStringW passes on to OutputDebugStringA). A
// vectored handler sees it first, in the writing thread, and lets it go on to the system's own
// handler, so the call returns as it would without the recorder.

namespace vgtest {
namespace {

constexpr DWORD kAnsiText = 0x40010006;  // DBG_PRINTEXCEPTION_C: {length, text}
constexpr DWORD kWideText = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C: {length, text, ansi length, ansi text}

vg::Mutex registry_mutex;
std::map<DWORD, DebugRecorder*> recorders GUARDED_BY(registry_mutex);
DWORD next_cookie GUARDED_BY(registry_mutex) = 1;
void* handler GUARDED_BY(registry_mutex) = nullptr;

// The ANSI copy of the last wide text this thread wrote: a system that raises the ANSI exception
// after the wide one hands the same call over twice.
thread_local std::string pending_ansi_copy;

WString Widen(const char* ansi) {
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  if (length <= 1) return {};
  WString text(static_cast<size_t>(length - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, text.data(), length);
  return text;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  WString text;
  if (record.ExceptionCode == kWideText && record.NumberParameters >= 2) {
    text = reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1]);
    pending_ansi_copy =
        record.NumberParameters >= 4 ? reinterpret_cast<const char*>(record.ExceptionInformation[3]) : "";
  } else if (record.ExceptionCode == kAnsiText && record.NumberParameters >= 2) {
    const char* ansi = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    if (!pending_ansi_copy.empty() && pending_ansi_copy == ansi) {
      pending_ansi_copy.clear();
      return EXCEPTION_CONTINUE_SEARCH;
    }
    text = Widen(ansi);
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  vg::MutexLock lock(registry_mutex);
  for (const auto& [cookie, recorder] : recorders) DebugRecorder::Record(text.c_str(), recorder);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugRecorder::DebugRecorder() {
  vg::MutexLock lock(registry_mutex);
  if (recorders.empty()) handler = AddVectoredExceptionHandler(1, &OnException);
  cookie_ = next_cookie++;
  recorders[cookie_] = this;
}

DebugRecorder::~DebugRecorder() {
  vg::MutexLock lock(registry_mutex);
  recorders.erase(cookie_);
  if (recorders.empty()) RemoveVectoredExceptionHandler(handler);
}

}  // namespace vgtest
