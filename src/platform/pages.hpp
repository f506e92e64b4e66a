// Memory taken from the system in whole pages and given back to it when
// released, whichever thread takes or releases it: a large buffer that a
// worker thread needs for a while, which the C library's per-thread heaps
// would otherwise keep after it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zra::platform {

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
