// The room shared by the blocks in flight: bytes taken in order and given
// back in order, never handed out twice while in use, and a wait that ends
// when room comes back or the run stops.

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "pipeline/block_ring.hpp"

namespace zra::test {
namespace {

constexpr std::size_t kCapacity = 100;

// Where taken bytes start within the ring, or -1 when there was no room.
class Ring {
 public:
  std::ptrdiff_t Take(std::uint32_t length) {
    std::uint64_t end = 0;
    const std::optional<std::size_t> start = space_.Take(length, end);
    if (!start) return -1;
    ends_.push_back(end);
    return static_cast<std::ptrdiff_t>(*start);
  }
  void GiveBackOldest() {
    space_.GiveBack(ends_.front());
    ends_.pop_front();
  }

 private:
  RingSpace space_{kCapacity};
  std::deque<std::uint64_t> ends_;
};

TEST(BlockRing, TakesInOrderAndWrapsToTheBeginning) {
  Ring ring;
  EXPECT_EQ(ring.Take(60), 0);
  EXPECT_EQ(ring.Take(30), 60);
  EXPECT_EQ(ring.Take(20), -1) << "10 bytes left before the end, none at the beginning";
  ring.GiveBackOldest();          // 0..60 free, 60..90 in use
  EXPECT_EQ(ring.Take(20), 0) << "does not fit before the end: starts again at the beginning";
  EXPECT_EQ(ring.Take(50), -1) << "20..70 would overlap the bytes still in use at 60..90";
  EXPECT_EQ(ring.Take(40), 20);
  ring.GiveBackOldest();          // 60..90 free
  EXPECT_EQ(ring.Take(31), -1) << "the 10 bytes skipped at the end go back with the block after them";
  EXPECT_EQ(ring.Take(30), 60);
}

TEST(BlockRing, EmptyRingGivesItsWholeCapacity) {
  Ring ring;
  EXPECT_EQ(ring.Take(30), 0);
  ring.GiveBackOldest();
  // Skipping the 70 bytes after the first take would leave no room for 80.
  EXPECT_EQ(ring.Take(80), 0);
  ring.GiveBackOldest();
  EXPECT_EQ(ring.Take(100), 0);
  EXPECT_EQ(ring.Take(1), -1);
}

// Room is given back by the end of the last block taken: a block that
// starts an emptied ring again must end past every end before it, even
// when it is as long as the block before (its end handed out again freed
// nothing, and a pipeline with a ring of one block waited for that room
// for ever).
TEST(BlockRing, EndsGrowWhenTheRingStartsAgain) {
  RingSpace space(kCapacity);
  std::uint64_t previous = 0;
  for (const std::uint32_t length : {30u, 30u, 100u, 100u, 7u, 30u}) {
    std::uint64_t end = 0;
    ASSERT_EQ(space.Take(length, end), std::optional<std::size_t>(0)) << "an empty ring starts at its beginning";
    EXPECT_GT(end, previous) << "a take of " << length;
    space.GiveBack(end);
    std::uint64_t whole = 0;
    EXPECT_EQ(space.Take(kCapacity, whole), std::optional<std::size_t>(0)) << "giving back that end frees all";
    space.GiveBack(whole);
    previous = whole;
  }
}

// Random takes and give-backs: every region handed out lies in the ring and
// overlaps none in use, and a take is refused only when the bytes in use,
// with at most two runs of bytes skipped at the end of the ring (each
// shorter than the longest take), leave no room for it.
TEST(BlockRing, RegionsInUseNeverOverlap) {
  Ring ring;
  std::mt19937 random(7);
  std::deque<std::pair<std::ptrdiff_t, std::uint32_t>> in_use;
  constexpr std::uint32_t kLongest = 45;
  std::size_t live = 0;
  for (int step = 0; step < 20000; ++step) {
    if (!in_use.empty() && random() % 3 == 0) {
      ring.GiveBackOldest();
      live -= in_use.front().second;
      in_use.pop_front();
      continue;
    }
    const auto length = static_cast<std::uint32_t>(1 + random() % kLongest);
    const std::ptrdiff_t start = ring.Take(length);
    if (start < 0) {
      ASSERT_GT(live + length + 2 * (kLongest - 1), kCapacity) << "refused with room, step " << step;
      continue;
    }
    ASSERT_LE(start + length, static_cast<std::ptrdiff_t>(kCapacity)) << "step " << step;
    for (const auto& [other, other_length] : in_use) {
      ASSERT_TRUE(start + length <= other || other + other_length <= start) << "step " << step;
    }
    in_use.emplace_back(start, length);
    live += length;
  }
}

TEST(BlockRing, WaitEndsWithRoomOrWithStop) {
  {
    BlockRing ring(kCapacity);
    std::uint64_t first_end = 0;
    std::uint8_t* const first = ring.Take(50, first_end);
    ASSERT_NE(first, nullptr);
    std::uint8_t* waited = nullptr;
    std::thread taker([&] {
      std::uint64_t end = 0;
      waited = ring.Take(80, end);
    });
    ring.GiveBack(first_end);
    taker.join();
    EXPECT_EQ(waited, first) << "the whole ring is free again: the bytes start at its beginning";
  }
  {
    BlockRing ring(kCapacity);
    std::uint64_t first_end = 0;
    ASSERT_NE(ring.Take(50, first_end), nullptr);
    bool got_room = true;
    std::thread taker([&] {
      std::uint64_t end = 0;
      got_room = ring.Take(80, end) != nullptr;
    });
    ring.Stop();
    taker.join();
    EXPECT_FALSE(got_room);
    std::uint64_t end = 0;
    EXPECT_EQ(ring.Take(10, end), nullptr) << "a stopped ring hands out nothing";
  }
}

}  // namespace
}  // namespace zra::test
