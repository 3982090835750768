// A file that BASS_StreamCreateFile opened and offers to the plug-ins (BASSFILE). The plug-in asks
// for its name; once handed to a stream it belongs to that stream, else it is closed when the
// offer is over. Files are shared_ptr-owned; the registry of live files lets the service table
// refuse pointers that name no open file.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "bass_addon.h"
#include "host_system.h"

struct BASSFILE_OBJECT : std::enable_shared_from_this<BASSFILE_OBJECT> {
  BASSFILE_OBJECT(bass_internal::host_system::FileHandle handle, std::string utf8, std::u16string utf16);
  ~BASSFILE_OBJECT();
  BASSFILE_OBJECT(const BASSFILE_OBJECT&) = delete;
  BASSFILE_OBJECT& operator=(const BASSFILE_OBJECT&) = delete;

  const bass_internal::host_system::FileHandle file;
  const std::string name8;
  const std::u16string name16;
};

namespace bass_internal {

// Opens `name` (UTF-16 when `unicode`, else UTF-8) for reading; null with *error set when it cannot.
std::shared_ptr<BASSFILE_OBJECT> OpenFile(const void* name, bool unicode, int* error);
// The live file behind `file`, or null. Any thread.
std::shared_ptr<BASSFILE_OBJECT> FindFile(BASSFILE file);

}  // namespace bass_internal
