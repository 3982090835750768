// The system's page allocator, as PageMemory uses it: one file per platform implements it
// (system_pages_posix.cpp with mmap, system_pages_windows.cpp with VirtualAlloc).
// Threads: any; the calls keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::system_pages {

// The size of a small page, in bytes.
size_t PageSize();
// `bytes` (a whole number of pages) of zeroed, readable and writable memory; null when refused.
uint8_t* Map(size_t bytes);
// Gives back a block that Map made, with the size it was made with.
void Unmap(uint8_t* block, size_t bytes);

}  // namespace vg::system_pages
