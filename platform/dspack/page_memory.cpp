#include "page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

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

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

size_t SmallPage() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

uint8_t* MapPages(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

}  // namespace

bool PageMemory::FromHeap() { return kFromHeap; }

PageMemory::PageMemory(size_t bytes) {
  if (bytes == 0) return;
  if (kFromHeap) {
    data_ = new (std::nothrow) uint8_t[bytes]();
    size_ = data_ ? bytes : 0;
    return;
  }
  const size_t mapped = RoundUp(bytes, SmallPage());
  data_ = MapPages(mapped);
  if (!data_) return;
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
    munmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace vg
