// PageMemory: a block of whole memory pages for the large buffers that pictures are written into,
// as the media allocators of the platform take their buffers from its page allocator.
//
// A block is mapped on its own and given back to the system when it goes, so pictures neither grow
// the heap nor stay in it. Its pages come from the system already zeroed, so no pass clears a
// picture before it is decoded, as libavcodec's own pool does for each buffer it makes. Each page
// faults the first time it is written.
//
// The pages are small ones. Advised as huge pages, a block's first write makes the kernel clear
// 2 MiB at a time, and in a virtual machine that hands free memory back to its host in 2 MiB units
// every such page is new to the host as well: the first write of a 1080p picture then took 9 to
// 13 ms, against 1.5 to 2.7 ms in small pages, and a host starting eight 1080p streams spent 59% of
// its CPU time in their first 0.8 s clearing huge pages.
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

  // True in AddressSanitizer builds, whose blocks come from the heap: not page-aligned.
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
