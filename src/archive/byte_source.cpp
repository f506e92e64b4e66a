/*
 * Serves reads at any offset, either by seeking and reading a file handle it does not own or by
 * copying from memory.
 */
#include "archive/byte_source.hpp"

#include <algorithm>
#include <cstring>

#include "platform/file.hpp"

namespace zra {

std::uint64_t FileBytes::Size() { return file_.Size(); }

std::size_t FileBytes::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  file_.Seek(offset);
  return file_.Read(buffer, count);
}

const std::string& FileBytes::Name() const { return file_.Path(); }

std::size_t MemoryBytes::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  // Leaving here keeps the subtraction below from wrapping for an offset past the end.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
  if (n > 0) std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}

}  // namespace zra
