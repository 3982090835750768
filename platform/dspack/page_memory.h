// PageMemory: a block of whole memory pages for the large buffers that pictures are written into,
// as the media allocators of the platform take their buffers from its page allocator.
//
// Each small page of new memory costs a page fault the first time it is written, which under a
// hypervisor comes to about 12 ms for the 3 MB of one 1080p picture: more than decoding it. A block
// of half a huge page (1 MiB) or more therefore starts on a huge-page boundary, is rounded up to
// whole huge pages and is advised to the kernel as such, so that its first write faults once per
// 2 MiB. That is advice: where transparent huge pages are off, the block is made of small pages.
// Under AddressSanitizer blocks come from the heap, so that overruns are still caught.
//
// Ownership: the object owns its block and gives it back when destroyed or assigned over; data()
// stays valid until then. A block is as new memory: zeroed, never anything earlier in the process.
// Threads: none of its own; one block is used by one owner at a time, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg {

class PageMemory {
 public:
  PageMemory() = default;
  // A block of at least `bytes`; empty (null data()) when `bytes` is 0 or the system refuses.
  explicit PageMemory(size_t bytes);
  ~PageMemory();
  PageMemory(PageMemory&& other) noexcept;
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  // True in AddressSanitizer builds, whose blocks come from the heap: not page-aligned, not huge.
  static bool FromHeap();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }  // as asked
  bool empty() const { return data_ == nullptr; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped from data_ on
};

}  // namespace vg
