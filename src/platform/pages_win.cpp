// Windows side of page buffers (committed virtual memory) and of the heap's
// keeping of freed memory.
#include "platform/win32.hpp"

#include <new>

#include "platform/pages.hpp"

namespace zra::platform {

// The process heap's policy is fixed when the program starts, from its
// image (freed blocks are decommitted past thresholds of a page and 64 KiB
// by default; blocks above about 508 KiB are mapped on their own): no call
// changes it while the program runs, so nothing is done here.
void KeepFreedHeapMemory() noexcept {}

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* committed = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (committed == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(committed);
}

void PageBuffer::Release() noexcept {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zra::platform
