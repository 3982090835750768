#include "bass_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bass.h"

namespace {

// Raw pointers of the files alive now, so that the service table can check what a plug-in passes.
struct LiveFiles {
  std::mutex mutex;
  std::unordered_set<const BASSFILE_OBJECT*> files;  // guarded by mutex
};

LiveFiles& Live() {
  static LiveFiles* live = new LiveFiles;  // outlives every module's unload
  return *live;
}

}  // namespace

BASSFILE_OBJECT::BASSFILE_OBJECT(int file_descriptor, std::string utf8, std::u16string utf16)
    : fd(file_descriptor), name8(std::move(utf8)), name16(std::move(utf16)) {}

BASSFILE_OBJECT::~BASSFILE_OBJECT() {
  {
    std::lock_guard lock(Live().mutex);
    Live().files.erase(this);
  }
  ::close(fd);
}

namespace bass_internal {

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    char32_t c = 0xFFFD;
    int extra = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
    if (*p < 0x80) {
      c = *p++;
    } else if (*p < 0xC0 || *p >= 0xF8) {
      ++p;  // a stray continuation or an invalid lead byte
    } else {
      char32_t value = *p++ & (0x3F >> extra);
      int i = 0;
      for (; i < extra && (*p & 0xC0) == 0x80; ++i) value = (value << 6) | (*p++ & 0x3F);
      if (i == extra) c = value;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::shared_ptr<BASSFILE_OBJECT> OpenFile(const void* name, bool unicode, int* error) {
  std::string utf8;
  std::u16string utf16;
  if (unicode) {
    utf16 = static_cast<const char16_t*>(name);
    utf8 = Utf16ToUtf8(utf16.c_str());
  } else {
    utf8 = static_cast<const char*>(name);
    utf16 = Utf8ToUtf16(utf8.c_str());
  }
  int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    *error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  auto file = std::make_shared<BASSFILE_OBJECT>(fd, std::move(utf8), std::move(utf16));
  std::lock_guard lock(Live().mutex);
  Live().files.insert(file.get());
  return file;
}

std::shared_ptr<BASSFILE_OBJECT> FindFile(BASSFILE file) {
  std::lock_guard lock(Live().mutex);
  if (!Live().files.contains(file)) return nullptr;
  // weak_from_this: a file whose last owner is letting go right now counts as gone.
  return file->weak_from_this().lock();
}

}  // namespace bass_internal
