#include "bass_file.h"

#include "bass.h"
#include "thread_annotations.h"
#include "utf_text.h"

namespace {

// Raw pointers of the files alive now, so that the service table can check what a plug-in passes.
struct LiveFiles {
  vg::Mutex mutex;
  std::unordered_set<const BASSFILE_OBJECT*> files GUARDED_BY(mutex);
};

LiveFiles& Live() {
  static LiveFiles* live = new LiveFiles;  // outlives every module's unload
  return *live;
}

}  // namespace

BASSFILE_OBJECT::BASSFILE_OBJECT(bass_internal::host_system::FileHandle handle, std::string utf8,
                                 std::u16string utf16)
    : file(handle), name8(std::move(utf8)), name16(std::move(utf16)) {}

BASSFILE_OBJECT::~BASSFILE_OBJECT() {
  {
    vg::MutexLock lock(Live().mutex);
    Live().files.erase(this);
  }
  bass_internal::host_system::CloseFile(file);
}

namespace bass_internal {

std::shared_ptr<BASSFILE_OBJECT> OpenFile(const void* name, bool unicode, int* error) {
  std::string utf8;
  std::u16string utf16;
  if (unicode) {
    utf16 = static_cast<const char16_t*>(name);
    utf8 = vgtext::Utf16ToUtf8(utf16);
  } else {
    utf8 = static_cast<const char*>(name);
    utf16 = vgtext::Utf8ToUtf16(utf8);
  }
  const host_system::FileHandle handle = host_system::OpenForReading(utf8);
  if (handle == host_system::kNoFile) {
    *error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  auto file = std::make_shared<BASSFILE_OBJECT>(handle, std::move(utf8), std::move(utf16));
  vg::MutexLock lock(Live().mutex);
  Live().files.insert(file.get());
  return file;
}

std::shared_ptr<BASSFILE_OBJECT> FindFile(BASSFILE file) {
  vg::MutexLock lock(Live().mutex);
  if (!Live().files.contains(file)) return nullptr;
  // weak_from_this: a file whose last owner is letting go right now counts as gone.
  return file->weak_from_this().lock();
}

}  // namespace bass_internal
