// A bounded, ordered pipeline: one producer thread fills slots in order, a
// pool of workers processes them in any order, and the consumer (the calling
// thread) takes them back strictly in order. At most `slot_count` items are
// in flight, so memory stays fixed whatever the size of the data.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zra {

template <typename Slot>
class OrderedPipeline {
 public:
  // Fills the next slot; returns false when there is nothing more. Sets
  // `needs_work` to false for an item that the workers need not touch.
  using Produce = std::function<bool(Slot& slot, bool& needs_work)>;
  using Work = std::function<void(Slot& slot)>;

  OrderedPipeline(std::vector<Slot>& slots, unsigned workers, Produce produce, Work work)
      : slots_(slots), states_(slots.size(), State::Free), produce_(std::move(produce)), work_(std::move(work)) {
    producer_ = std::thread([this] { ProducerLoop(); });
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }

  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  ~OrderedPipeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    producer_.join();
    for (std::thread& t : workers_) t.join();
  }

  // The next item in order once it has been processed, or nullptr when the
  // producer has finished. Rethrows an unexpected exception of the producer
  // or a worker. The slot stays the caller's until Release().
  Slot* Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return Ready(consumed_) || (producer_done_ && consumed_ == produced_); });
    const std::size_t index = consumed_ % slots_.size();
    if (consumed_ == produced_) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    if (errors_[index]) std::rethrow_exception(errors_[index]);
    return &slots_[index];
  }

  // Hands the slot returned by Next() back to the producer.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      states_[consumed_ % slots_.size()] = State::Free;
      ++consumed_;
    }
    changed_.notify_all();
  }

 private:
  enum class State { Free, Filled, Working, Done };

  bool Ready(std::size_t sequence) const {
    return sequence < produced_ && states_[sequence % slots_.size()] == State::Done;
  }

  void ProducerLoop() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || states_[produced_ % slots_.size()] == State::Free; });
        if (stop_) break;
        index = produced_ % slots_.size();
      }
      bool needs_work = true;
      bool more = false;
      std::exception_ptr failure;
      try {
        more = produce_(slots_[index], needs_work);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        if (failure) {
          error_ = failure;
          break;
        }
        if (!more) break;
        errors_[index] = nullptr;
        states_[index] = needs_work ? State::Filled : State::Done;
        ++produced_;
      }
      changed_.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      producer_done_ = true;
    }
    changed_.notify_all();
  }

  void WorkerLoop() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_work_ < produced_; });
        if (stop_) return;
        index = next_work_++ % slots_.size();
        if (states_[index] != State::Filled) continue;  // needed no work
        states_[index] = State::Working;
      }
      std::exception_ptr failure;
      try {
        work_(slots_[index]);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        errors_[index] = failure;
        states_[index] = State::Done;
      }
      changed_.notify_all();
    }
  }

  std::vector<Slot>& slots_;
  std::vector<State> states_;
  std::vector<std::exception_ptr> errors_ = std::vector<std::exception_ptr>(slots_.size());
  Produce produce_;
  Work work_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool producer_done_ = false;
  std::exception_ptr error_;
  std::size_t produced_ = 0;
  std::size_t next_work_ = 0;
  std::size_t consumed_ = 0;

  std::thread producer_;
  std::vector<std::thread> workers_;
};

}  // namespace zra
