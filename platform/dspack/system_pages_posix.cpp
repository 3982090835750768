/*
 * Implements the page calls with private anonymous mmap memory, which the kernel hands out zeroed.
 */
#include "system_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vg::system_pages {

size_t PageSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

uint8_t* Map(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null, so it is translated here.
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void Unmap(uint8_t* block, size_t bytes) { munmap(block, bytes); }

}  // namespace vg::system_pages
