#include "pipeline/block_ring.hpp"

namespace zra {

BlockRing::BlockRing(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

std::uint8_t* BlockRing::TakeLocked(std::uint32_t length, std::uint64_t& end) {
  // With nothing in use, the next bytes start at the beginning of the ring.
  if (head_ == tail_) head_ = tail_ = 0;
  // Bytes that do not fit before the end of the ring start again at its
  // beginning; the ones skipped are given back with them.
  const std::uint64_t position = head_ % capacity_;
  const std::uint64_t first = position + length <= capacity_ ? head_ : head_ + (capacity_ - position);
  if (first + length - tail_ > capacity_) return nullptr;
  head_ = end = first + length;
  return bytes_.get() + first % capacity_;
}

std::uint8_t* BlockRing::TryTake(std::uint32_t length, std::uint64_t& end) {
  std::lock_guard lock(mutex_);
  return TakeLocked(length, end);
}

std::uint8_t* BlockRing::Take(std::uint32_t length, std::uint64_t& end) {
  std::unique_lock lock(mutex_);
  std::uint8_t* taken = nullptr;
  room_.wait(lock, [&] { return stopped_ || (taken = TakeLocked(length, end)) != nullptr; });
  return stopped_ ? nullptr : taken;
}

void BlockRing::GiveBack(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    tail_ = end;
  }
  room_.notify_one();
}

void BlockRing::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
}

}  // namespace zra
