// POSIX side of page buffers (anonymous private mappings) and of the heap's
// keeping of freed memory.
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <new>

#include "platform/pages.hpp"

namespace zra::platform {

void KeepFreedHeapMemory() noexcept {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the heap, not each from a mapping of its
  // own that is unmapped when freed; the heap is trimmed only when 64 MiB
  // lie free at its top. Both fixed, which also stops the library from
  // moving its own thresholds as the run goes. Other C libraries keep their
  // own policy.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(mapped);
}

void PageBuffer::Release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zra::platform
