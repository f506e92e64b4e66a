// The one task group every pool of threads runs on: the threads that start
// share the work, what no thread was started for runs on the calling
// thread, and Join waits for every thread before it rethrows the first
// failure.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fault_seam.hpp"
#include "platform/threads.hpp"

namespace zra::test {
namespace {

using platform::FaultAction;
using platform::FaultPoint;
using platform::TaskGroup;

// Disarms the thread-start fault however the test ends.
struct ThreadStartsFailFrom {
  explicit ThreadStartsFailFrom(std::uint64_t k) {
    platform::ArmFault(FaultPoint::ThreadStart, k, FaultAction::FailOnward);
  }
  ~ThreadStartsFailFrom() { platform::DisarmFault(); }
};

// With every thread start from the k-th on failing, RunOnThreads still does
// all the work, on the threads that started and the calling one: each of
// them runs the task once, and nothing is done twice.
TEST(TaskGroup, WorkIsSharedByTheThreadsThatStart) {
  constexpr unsigned kThreads = 4;
  constexpr int kItems = 2000;
  for (std::uint64_t k = 1; k <= kThreads + 1; ++k) {
    SCOPED_TRACE("thread starts fail from the " + std::to_string(k) + "th on");
    const ThreadStartsFailFrom fault(k);
    std::atomic<int> next = 0;
    std::atomic<int> done = 0;
    std::mutex mutex;
    std::multiset<std::thread::id> ran_on;
    platform::RunOnThreads(kThreads, [&] {
      {
        const std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
      }
      while (next++ < kItems) ++done;
    });
    EXPECT_EQ(done.load(), kItems);
    const std::size_t started = std::min<std::uint64_t>(k - 1, kThreads - 1);
    EXPECT_EQ(ran_on.size(), started + 1);
    EXPECT_EQ(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), started + 1) << "a thread ran it twice";
    EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 1u) << "the calling thread is one of them";
  }
}

// Join rethrows the failure that came first, the calling thread's own
// included, and only once every thread is back: also one that a task
// started while the owner already waited.
TEST(TaskGroup, JoinWaitsForEveryThreadThenRethrowsTheFirstFailure) {
  TaskGroup group;
  std::atomic<bool> first_thrown = false;
  std::atomic<bool> later_done = false;
  std::atomic<bool> started_by_task_done = false;
  ASSERT_TRUE(group.Start([&] {
    while (!first_thrown) std::this_thread::yield();
    // Started by a task while the owner is in Join.
    group.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started_by_task_done = true;
    });
    later_done = true;
    throw std::runtime_error("later");
  }));
  group.RunHere([] { throw std::runtime_error("first"); });
  first_thrown = true;
  try {
    group.Join();
    ADD_FAILURE() << "Join rethrew nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_TRUE(later_done);
  EXPECT_TRUE(started_by_task_done);
  EXPECT_EQ(group.Running(), 0u);
  // The failure was taken: the group joins cleanly again.
  EXPECT_NO_THROW(group.Join());
}

// A thread that cannot start is no error: Start says so and runs nothing,
// StartUpTo stops there, and StartOrRun runs the task at once on the
// calling thread, keeping its failure for Join.
TEST(TaskGroup, WorkNoThreadStartsForIsTheCallingThreads) {
  {
    const ThreadStartsFailFrom fault(2);
    TaskGroup group;
    std::atomic<int> ran = 0;
    EXPECT_EQ(group.StartUpTo(3, [&](unsigned) { ++ran; }), 1u);
    group.Join();
    EXPECT_EQ(ran.load(), 1);
  }
  const ThreadStartsFailFrom fault(1);
  TaskGroup group;
  bool ran = false;
  EXPECT_FALSE(group.Start([&] { ran = true; }));
  EXPECT_EQ(group.Running(), 0u);
  group.Join();
  EXPECT_FALSE(ran);

  std::thread::id ran_on;
  group.StartOrRun([&] {
    ran_on = std::this_thread::get_id();
    throw std::runtime_error("kept for Join");
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id()) << "run at once, on the calling thread";
  try {
    group.Join();
    ADD_FAILURE() << "Join rethrew nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "kept for Join");
  }
}

}  // namespace
}  // namespace zra::test
