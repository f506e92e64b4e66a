#include "platform/threads.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"

namespace zra::platform {
namespace {

// Starts a thread running `body`; throws std::system_error when the system
// cannot start one, as std::thread does (and as the ThreadStart fault makes
// it do).
std::thread StartThread(std::function<void()> body) {
  if (FaultAt(FaultPoint::ThreadStart)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

}  // namespace

TaskGroup::~TaskGroup() { JoinThreads(); }

bool TaskGroup::Start(std::function<void()> task) {
  std::thread thread;
  try {
    thread = StartThread([this, task = std::move(task)] { Run(task); });
  } catch (const std::system_error&) {
    return false;
  }
  const std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
  return true;
}

unsigned TaskGroup::StartUpTo(unsigned count, const std::function<void(unsigned index)>& task) {
  unsigned started = 0;
  while (started < count && Start([task, index = started] { task(index); })) ++started;
  return started;
}

void TaskGroup::RunHere(const std::function<void()>& task) { Run(task); }

void TaskGroup::StartOrRun(std::function<void()> task) {
  // Shared with the thread, so that it is still there to run here when no
  // thread starts.
  const auto held = std::make_shared<std::function<void()>>(std::move(task));
  if (!Start([held] { (*held)(); })) Run(*held);
}

std::size_t TaskGroup::Running() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskGroup::Join() {
  JoinThreads();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void TaskGroup::Run(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void TaskGroup::JoinThreads() noexcept {
  // A task may start another while this waits: taken and joined in rounds
  // until none is left. Only the group's own tasks start threads meanwhile,
  // and each is joined here, so the rounds end.
  for (;;) {
    std::vector<std::thread> round;
    {
      const std::lock_guard lock(mutex_);
      round.swap(threads_);
    }
    if (round.empty()) return;
    for (std::thread& thread : round) thread.join();
  }
}

void RunOnThreads(unsigned threads, const std::function<void()>& task) {
  TaskGroup group;
  if (threads > 1) group.StartUpTo(threads - 1, [&task](unsigned) { task(); });
  group.RunHere(task);
  group.Join();
}

unsigned ThreadsToUse(unsigned requested) { return requested != 0 ? requested : AvailableCpuCount(); }

}  // namespace zra::platform
