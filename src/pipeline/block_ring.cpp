#include "pipeline/block_ring.hpp"

namespace zra {

std::optional<std::size_t> RingSpace::Take(std::uint32_t length, std::uint64_t& end) {
  // With nothing in use, the next bytes start at the beginning of the ring:
  // at its next turn, so that every end handed out lies past the ones
  // before (the consumer gives room back by the end of the last block it
  // took; an end handed out again would free nothing).
  if (head_ == tail_) head_ = tail_ = (head_ + capacity_ - 1) / capacity_ * capacity_;
  // Bytes that do not fit before the end of the ring start again at its
  // beginning; the ones skipped are given back with them.
  const std::uint64_t position = head_ % capacity_;
  const std::uint64_t first = position + length <= capacity_ ? head_ : head_ + (capacity_ - position);
  if (first + length - tail_ > capacity_) return std::nullopt;
  head_ = end = first + length;
  return static_cast<std::size_t>(first % capacity_);
}

BlockRing::BlockRing(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), space_(capacity) {}

std::uint8_t* BlockRing::Take(std::uint32_t length, std::uint64_t& end) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> taken;
  room_.wait(lock, [&] { return stopped_ || (taken = space_.Take(length, end)).has_value(); });
  return stopped_ ? nullptr : bytes_.get() + *taken;
}

std::uint8_t* BlockRing::TryTake(std::uint32_t length, std::uint64_t& end) {
  std::lock_guard lock(mutex_);
  if (stopped_) return nullptr;
  const std::optional<std::size_t> taken = space_.Take(length, end);
  return taken ? bytes_.get() + *taken : nullptr;
}

void BlockRing::GiveBack(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    space_.GiveBack(end);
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
