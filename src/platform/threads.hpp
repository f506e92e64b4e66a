// Threads: the one place the tool asks the system for one, so that a system
// that has none to give (a low process limit) is met the same way by every
// pool of threads, and tests can make the k-th start fail (the ThreadStart
// fault of fault_seam.hpp).
//
// The rule every pool keeps to, written once here (TaskGroup):
//   - start the threads that can start; a thread the system cannot start is
//     not an error: Start says so and the caller goes on with the threads
//     that did start, its own thread at the least;
//   - work no thread was started for runs on the calling thread (RunHere,
//     StartOrRun, RunOnThreads), through the same steps;
//   - every thread is joined before the group goes, also on a failure;
//   - Join rethrows the first exception a task let out (the first in time,
//     the calling thread's own tasks included); later ones are dropped.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zra::platform {

// Tasks on threads of their own, and on the calling thread, joined together.
// Start, StartUpTo and StartOrRun may be called by the group's own tasks
// while the owner waits in Join: Join waits for those threads too.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Joins whatever still runs; a failure that Join did not rethrow is
  // dropped (the pools whose tasks keep their failures themselves join so).
  ~TaskGroup();

  // Starts `task` on a thread of its own; false, with nothing started, when
  // the system cannot start one.
  bool Start(std::function<void()> task);
  // Starts `task(0)`, `task(1)`, ... on threads of their own, up to `count`,
  // stopping at the first that cannot start; returns how many started.
  unsigned StartUpTo(unsigned count, const std::function<void(unsigned index)>& task);
  // Runs `task` at once on the calling thread; what it throws is kept for
  // Join as if it had run on a thread.
  void RunHere(const std::function<void()>& task);
  // Starts `task` on a thread of its own, or, when none starts, runs it at
  // once on the calling thread (RunHere).
  void StartOrRun(std::function<void()> task);

  // Threads started and not yet joined.
  std::size_t Running() const;

  // Waits for every thread of the group, then rethrows the first failure.
  void Join();

 private:
  // Runs `task`, keeping the first exception it lets out.
  void Run(const std::function<void()>& task) noexcept;
  // Joins every thread, those started meanwhile included.
  void JoinThreads() noexcept;

  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::exception_ptr failure_;
};

// Runs `task` on up to `threads` threads at once, the calling thread among
// them: the others are started first, the calling thread then runs it too,
// all are joined and the first failure is rethrown. Given one thread, or
// when no other starts, the calling thread runs it alone. `task` must share
// its work out itself: each thread runs it once.
void RunOnThreads(unsigned threads, const std::function<void()>& task);

// The threads a caller asked for: `requested`, or one per CPU this process
// may run on when it is 0. Every thread count of a job is read through here.
unsigned ThreadsToUse(unsigned requested);

}  // namespace zra::platform
