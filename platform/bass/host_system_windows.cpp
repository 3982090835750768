#include "host_system.h"

#include <windows.h>

#include "utf_text.h"

namespace bass_internal::host_system {

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string utf16 = vgtext::Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

}  // namespace

FileHandle OpenForReading(const std::string& utf8) {
  // FILE_SHARE_DELETE as well: like a descriptor on Linux, the open file does not stop others.
  HANDLE file = ::CreateFileW(Wide(utf8).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, so one that did open is a file.
  return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

void CloseFile(FileHandle file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

void* LoadModule(const std::string& utf8) {
  // The module's own folder is searched for the DLLs it links, as on Linux its RUNPATH $ORIGIN.
  return ::LoadLibraryExW(Wide(utf8).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* ModuleExport(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) { ::FreeLibrary(static_cast<HMODULE>(module)); }

void WaitWhileEqual(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::nanoseconds timeout) {
  // Rounded up, so that a short timeout still sleeps rather than spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  ::WaitOnAddress(&word, &seen, sizeof(seen), static_cast<DWORD>(ms));
}

void WakeWaiters(std::atomic<uint32_t>& word) { ::WakeByAddressAll(&word); }

}  // namespace bass_internal::host_system
