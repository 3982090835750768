#include "system_pages.h"

#include <windows.h>

namespace vg::system_pages {

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return size_t(info.dwPageSize);
  }();
  return page;
}

uint8_t* Map(size_t bytes) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// MEM_RELEASE gives back the whole reservation that VirtualAlloc made; its size must be 0.
void Unmap(uint8_t* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace vg::system_pages
