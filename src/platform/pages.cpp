/*
 * Hands pages from one buffer to another, leaving the source empty so that they are released once.
 */
#include "platform/pages.hpp"

#include <utility>

namespace zra::platform {

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // Gives back its own pages first, as the next line overwrites their address.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { Release(); }

}  // namespace zra::platform
