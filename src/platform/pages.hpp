// Memory from the system: buffers taken in whole pages, and how the C
// library's heap gives freed memory back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zra::platform {

// Called once, before the run's threads start: the heap keeps the memory a
// run frees for its next allocations, up to a bound, instead of handing it
// back to the system and taking it again page by page. An unpack allocates
// and frees a file's bytes per file and a large file's chunks per 2 MiB,
// on several threads at once; given back each time, every new buffer costs
// a page fault per 4 KiB it touches. What a run holds at once is bounded
// (its settings), so the heap it keeps is too.
void KeepFreedHeapMemory() noexcept;

// Memory taken from the system in whole pages and given back to it when
// released, whichever thread takes or releases it: a large buffer that a
// worker thread needs for a while, which the C library's per-thread heaps
// would otherwise keep after it is freed.
class PageBuffer {
 public:
  // `size` bytes, not cleared; throws std::bad_alloc when the system has
  // none to give.
  explicit PageBuffer(std::size_t size);
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::span<std::uint8_t> Bytes() const { return {data_, size_}; }

 private:
  void Release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zra::platform
