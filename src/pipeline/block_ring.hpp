// Room for the bytes of the blocks in flight in a pipeline. The producer
// takes it in block order and the consumer gives it back in the same order,
// so it is one ring: a run of small files keeps many blocks in flight in the
// memory that a few full blocks take.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zra {

// The bookkeeping of a ring without its bytes or its lock: where the next
// taken bytes start, counted over the ring's whole life.
class RingSpace {
 public:
  explicit RingSpace(std::size_t capacity) : capacity_(capacity) {}

  // Takes `length` (1 to the capacity) contiguous bytes if they are free and
  // returns where they start in the ring; `end` receives where they end, for
  // GiveBack. Nothing when they are not free.
  std::optional<std::size_t> Take(std::uint32_t length, std::uint64_t& end);
  // Frees everything taken up to `end`.
  void GiveBack(std::uint64_t end) { tail_ = end; }

 private:
  std::size_t capacity_;
  // Bytes ever taken and given back, skipped ones included; their
  // difference is in use.
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
};

class BlockRing {
 public:
  explicit BlockRing(std::size_t capacity);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  // Waits until `length` (1 to the capacity) contiguous bytes are free and
  // takes them; nullptr once stopped. `end` receives where they end, for
  // GiveBack.
  std::uint8_t* Take(std::uint32_t length, std::uint64_t& end);
  // The same without waiting: nullptr when the bytes are not free now.
  std::uint8_t* TryTake(std::uint32_t length, std::uint64_t& end);
  // Frees everything taken up to `end` (bytes are given back in the order
  // they were taken).
  void GiveBack(std::uint64_t end);
  // Ends every wait in Take, now and later.
  void Stop();

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  RingSpace space_;
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable room_;
};

}  // namespace zra
