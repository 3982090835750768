/*
 * Takes a zeroed block from the system's page allocator or, in AddressSanitizer builds, from the
 * heap; the choice is fixed at compile time, so allocation and release agree. The three fields
 * move together: a move hands them over and leaves the source empty, and a null data_ means there
 * is nothing to give back.
 */
#include "page_memory.h"

#include <new>
#include <utility>

#include "system_pages.h"

namespace vg {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif

// With a unit of 4096, 5000 gives 9095 / 4096 * 4096 = 8192, while 4096 stays 4096.
size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

bool PageMemory::FromHeap() { return kFromHeap; }

PageMemory::PageMemory(size_t bytes) {
  if (bytes == 0) return;
  if (kFromHeap) {
    data_ = new (std::nothrow) uint8_t[bytes]();
    size_ = data_ ? bytes : 0;
    return;
  }
  const size_t mapped = RoundUp(bytes, system_pages::PageSize());
  data_ = system_pages::Map(mapped);
  if (!data_) return;
  // size_ keeps the request; mapped_ keeps the rounded length, which Unmap must be given.
  size_ = bytes;
  mapped_ = mapped;
}

PageMemory::~PageMemory() { Release(); }

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageMemory::Release() {
  if (!data_) return;
  if (kFromHeap) {
    delete[] data_;
  } else {
    system_pages::Unmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace vg
